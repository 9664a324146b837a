package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;

import com.kel.wbem.utility.log.LogUtil;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Vector;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Adding OS services from Java on a simulated server whose sample medium offers Tembrel 10 for
 * SPARC (kel4u) and x86: the OS service command installs them with their clone areas, the
 * defaults the request was completed with come back into it, and the listing shows them. Failed
 * adds explain themselves with the command's own messages.
 */
class OsServiceAddTest {
    @BeforeAll
    static void makeMedium() throws Exception {
        SimulatedServer.requireInside();
        SimulatedServer.makeMedium("--isa", "sparc:kel4u", "--isa", "i386");
    }

    static int[] codes(OsServerLog log) {
        List<OsServerLog.Entry> entries = log.getEntries();
        int[] codes = new int[entries.size()];
        for (int i = 0; i < codes.length; i++) codes[i] = entries.get(i).getCode();
        return codes;
    }

    @Test
    void addBothIsasAndListThem() throws Exception {
        for (String platform : new String[] {"kel4u", "i86pc"}) {
            OsService s = new OsService();
            s.setPlatform((platform.equals("kel4u") ? "sparc." : "i386.") + platform
                    + ".Tembrel_10");
            s.setMediaPath(SimulatedServer.MEDIUM);
            s.setLocales(platform.equals("kel4u") ? "de" : null);
            OsServerLog log = new OsServerLog();
            assertEquals(0, OsServerNative.oss_add_native(s, log), log.render());
            // Newest first: the clone area was begun, then created.
            assertArrayEquals(new int[] {11433, 11431}, codes(log), log.render());
            String area = "/export/root/clone/Tembrel_10/" + platform;
            assertEquals(area, log.getEntries().get(0).getArgs()[0]);
            assertTrue(Files.isDirectory(Path.of(area, "var/sadm/pkg/KELWcsr")), area);
            // The defaults come back: the whole distribution; the medium on this server is
            // named by its path alone.
            assertEquals("KELWCXall", s.getClusters());
            assertEquals(SimulatedServer.MEDIUM, s.getMediaPath());
        }

        Vector<OsService> services = new Vector<>();
        OsServerLog log = new OsServerLog();
        assertEquals(0, OsServerNative.oss_list_native(services, log), log.render());
        assertEquals(2, services.size());
        OsService sparc = services.get(0);
        assertEquals("sparc.kel4u.Tembrel_10", sparc.getPlatform());
        assertEquals("kel4u", sparc.getSupportedPlatforms());
        assertEquals("de", sparc.getLocales());
        assertEquals("KELWCXall", sparc.getClusters());
        assertEquals("i386.i86pc.Tembrel_10", services.get(1).getPlatform());

        // Once more: the clone area is there, and the command says so; nothing generic is added.
        OsService again = new OsService();
        again.setPlatform("sparc.kel4u.Tembrel_10");
        again.setMediaPath(SimulatedServer.MEDIUM);
        OsServerLog againLog = new OsServerLog();
        assertEquals(1, OsServerNative.oss_add_native(again, againLog));
        assertArrayEquals(new int[] {11342}, codes(againLog), againLog.render());
        assertEquals(LogUtil.ERROR, againLog.getEntries().get(0).getSeverity());
    }

    @Test
    void withoutAMediumTheServersDriveIsTriedAndWrittenBack() {
        OsService s = new OsService();
        s.setPlatform("sparc.kel4u.Tembrel_10");
        OsServerLog log = new OsServerLog();
        assertEquals(1, OsServerNative.oss_add_native(s, log));
        assertEquals("/cdrom/cdrom0/s0", s.getMediaPath());
        // The check stopped at the medium, before the metaclusters were completed.
        assertNull(s.getClusters());
        assertArrayEquals(new int[] {11467}, codes(log), log.render());
        assertEquals("/cdrom/cdrom0/s0", log.getEntries().get(0).getArgs()[0]);
        assertEquals(LogUtil.ERROR, log.getEntries().get(0).getSeverity());
    }

    @Test
    void aMediaPathWithABlankStartsNoCommand() throws Exception {
        SimulatedServer.run("testbed-ctl", "journal", "clear");
        OsService s = new OsService();
        s.setPlatform("sparc.kel4u.Tembrel_10");
        s.setMediaPath("mediahost:/export/a b");
        OsServerLog log = new OsServerLog();
        assertEquals(1, OsServerNative.oss_add_native(s, log));
        assertArrayEquals(new int[] {11202}, codes(log), log.render());
        assertArrayEquals(new String[] {"mediahost:/export/a b", "mediaPath"},
                log.getEntries().get(0).getArgs());
        assertEquals("", SimulatedServer.run("testbed-ctl", "journal", "commands"));
    }
}
