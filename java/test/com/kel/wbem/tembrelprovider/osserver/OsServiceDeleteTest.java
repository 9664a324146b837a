package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;

import com.kel.wbem.utility.log.LogUtil;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Deleting an OS service from Java on a simulated server: Tembrel 10 is added for kel4u and kel4v
 * from Java, with its clone areas, and a diskless client is added from Java. The client keeps the
 * service from going; once the client is deleted, the service goes and the listing is empty
 * again.
 */
class OsServiceDeleteTest {
    static final Path CLONES = SimulatedServer.CLONE_ROOT.resolve("Tembrel_10");
    static final Path ROOT = Path.of("/export/root/client1");
    static final Path SWAP = Path.of("/export/swap/client1");
    static final Path DFSTAB = Path.of("/etc/dfs/dfstab");

    @BeforeAll
    static void addService() throws Exception {
        SimulatedServer.requireInside();
        SimulatedServer.makeMedium();
        for (String spec : new String[] {"sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10"}) {
            OsService s = service(spec);
            s.setMediaPath(SimulatedServer.MEDIUM);
            OsServerLog log = new OsServerLog();
            assertEquals(0, OsServerNative.oss_add_native(s, log), log.render());
        }
    }

    static OsService service(String spec) {
        OsService s = new OsService();
        s.setPlatform(spec);
        return s;
    }

    static List<Integer> codes(OsServerLog log) {
        List<Integer> out = new ArrayList<>();
        for (OsServerLog.Entry e : log.getEntries()) out.add(e.getCode());
        return out;
    }

    static OsServerLog.Entry entry(OsServerLog log, int code) {
        for (OsServerLog.Entry e : log.getEntries()) {
            if (e.getCode() == code) return e;
        }
        return fail("no message " + code + " in\n" + log.render());
    }

    @Test
    void aServiceInUseIsRefusedAndGoesOnceItsClientIsGone() throws Exception {
        DisklessClient client = new DisklessClient();
        client.setHostName("client1");
        client.setIpAddress("10.0.0.11");
        client.setEthernetAddress("8:0:20:a:b:c");
        client.setOs("sparc.kel4u.Tembrel_10");
        OsServerLog added = new OsServerLog();
        assertEquals(0, OsServerNative.dc_add_native(client, added), added.render());
        assertTrue(Files.isDirectory(ROOT));
        OsService tembrel = service("sparc.all.Tembrel_10");

        OsServerLog refused = new OsServerLog();
        assertEquals(1, OsServerNative.oss_delete_native(tembrel, refused));
        OsServerLog.Entry inUse = entry(refused, 11308);
        assertArrayEquals(new String[] {"Tembrel", "10", "sparc", "client1"}, inUse.getArgs());
        assertEquals(LogUtil.ERROR, inUse.getSeverity());
        assertEquals(List.of(11308), codes(refused));
        assertTrue(Files.isDirectory(CLONES.resolve("kel4v")));
        assertTrue(Files.isDirectory(Path.of("/export/Tembrel_10")));
        assertEquals("sparc.all.Tembrel_10", tembrel.getPlatform());

        // The request as the add wrote it back names the root and swap it made.
        OsServerLog clientLog = new OsServerLog();
        assertEquals(0, OsServerNative.dc_delete_native(client, clientLog), clientLog.render());
        assertFalse(Files.exists(ROOT));
        assertFalse(Files.exists(SWAP));
        assertFalse(Files.readString(DFSTAB).contains("client1"), Files.readString(DFSTAB));

        OsServerLog deleted = new OsServerLog();
        assertEquals(0, OsServerNative.oss_delete_native(tembrel, deleted), deleted.render());
        assertFalse(deleted.hasErrors(), deleted.render());
        assertArrayEquals(new String[] {"Tembrel", "10", "sparc"}, entry(deleted, 11312).getArgs());
        for (String gone : new String[] {"/export/Tembrel_10", "/export/exec/Tembrel_10_sparc.all",
                 "/export/root/templates/Tembrel_10", "/export/root/clone",
                 "/var/sadm/system/admin/services/Tembrel_10"}) {
            assertFalse(Files.exists(Path.of(gone)), gone);
        }

        Vector<OsService> services = new Vector<>();
        OsServerLog listed = new OsServerLog();
        assertEquals(0, OsServerNative.oss_list_native(services, listed), listed.render());
        assertTrue(services.isEmpty());
        assertEquals(List.of(11286), codes(listed));

        // Nothing is left to delete.
        OsServerLog again = new OsServerLog();
        assertEquals(1, OsServerNative.oss_delete_native(tembrel, again));
        assertTrue(again.hasErrors(), again.render());
    }

    @Test
    void aDeleteForOnePlatformIsRefused() {
        OsServerLog log = new OsServerLog();
        assertEquals(1, OsServerNative.oss_delete_native(service("sparc.kel4u.Tembrel_10"), log));
        assertEquals(List.of(11415), codes(log));
        assertArrayEquals(new String[] {"sparc.kel4u.Tembrel_10"}, log.getEntries().get(0).getArgs());
    }
}
