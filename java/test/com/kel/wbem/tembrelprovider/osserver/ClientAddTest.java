package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;

import com.kel.wbem.utility.log.LogUtil;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.Map;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Adding a diskless client from Java on a simulated server with Tembrel 10 for kel4u installed:
 * the values the library settled on come back into the request, the client's files are there, its
 * time zone can be changed and it can be deleted again; a failed add leaves the request and the
 * server as they were.
 */
class ClientAddTest {
    static final Path ROOT = Path.of("/export/root/client1");
    static final Path SWAP = Path.of("/export/swap/client1");

    @BeforeAll
    static void installService() throws Exception {
        SimulatedServer.requireInside();
        SimulatedServer.makeMedium();
        SimulatedServer.install("--clone", "sparc.kel4u.Tembrel_10");
    }

    static DisklessClient request() {
        DisklessClient c = new DisklessClient();
        c.setHostName("client1");
        c.setIpAddress("10.0.0.11");
        c.setEthernetAddress("8:0:20:a:b:c");
        c.setOs("sparc.kel4u.Tembrel_10");
        c.setFileServer("somewhere-else");
        c.setPassword("s3cret");
        c.setTimeZone("US/Pacific");
        return c;
    }

    static String read(Path file) throws Exception {
        return Files.readString(file, StandardCharsets.ISO_8859_1);
    }

    @Test
    void addListModifyDelete() throws Exception {
        DisklessClient c = request();
        OsServerLog log = new OsServerLog();
        assertEquals(0, OsServerNative.dc_add_native(c, log), log.render());

        // What the add settled on reaches Java.
        assertEquals("/export/root/client1", c.getRoot());
        assertEquals("/export/swap/client1", c.getSwap());
        assertEquals(24, c.getSwapSize());
        assertEquals("", c.getDump());
        assertEquals("osserver", c.getFileServer(), "the server's name on the client's network");
        assertEquals("US/Pacific", c.getTimeZone());
        assertNotEquals("s3cret", c.getPassword(), "the password comes back encrypted");
        assertEquals(13, c.getPassword().length(), c.getPassword());
        assertEquals("C", c.getLocale());
        assertEquals("none", c.getNameService());

        // The client's files.
        assertTrue(Files.isDirectory(ROOT.resolve("etc")));
        assertTrue(read(ROOT.resolve("etc/vfstab")).contains("osserver:/export/root/client1"));
        assertTrue(read(ROOT.resolve("etc/sysidcfg")).contains("US/Pacific"));
        assertEquals(24L * 1024 * 1024, Files.size(SWAP));
        assertEquals("inetboot.kel4u.Tembrel_10",
                Files.readSymbolicLink(Path.of("/tftpboot/0A00000B")).toString());
        String shares = SimulatedServer.run("/usr/sbin/share");
        assertTrue(shares.contains("/export/root/client1"), shares);

        // A new time zone.
        DisklessClient zone = new DisklessClient();
        zone.setHostName("client1");
        zone.setTimeZone("GMT");
        OsServerLog modifyLog = new OsServerLog();
        assertEquals(0, OsServerNative.dc_modify_native(zone, modifyLog), modifyLog.render());
        assertTrue(read(ROOT.resolve("etc/default/init")).contains("TZ=GMT"));

        // And gone again.
        OsServerLog deleteLog = new OsServerLog();
        assertEquals(0, OsServerNative.dc_delete_native(c, deleteLog), deleteLog.render());
        assertFalse(Files.exists(ROOT, LinkOption.NOFOLLOW_LINKS));
        assertFalse(Files.exists(SWAP, LinkOption.NOFOLLOW_LINKS));
        assertFalse(Files.exists(Path.of("/tftpboot/0A00000B"), LinkOption.NOFOLLOW_LINKS));
    }

    @Test
    void failedAddLeavesTheRequestAsReadAndTheServerWithoutTheClient() throws Exception {
        DisklessClient c = request();
        c.setHostName("client2");
        c.setIpAddress("10.0.0.12");
        Map<String, Object> before = ClientFields.of(c);
        SimulatedServer.run("testbed-ctl", "fault", "add", "mkfile", "--status", "1",
                "--output", "mkfile: No space left on device");
        OsServerLog log = new OsServerLog();
        try {
            assertEquals(1, OsServerNative.dc_add_native(c, log));
        } finally {
            SimulatedServer.run("testbed-ctl", "fault", "clear");
        }
        OsServerLog.Entry newest = log.getEntries().get(0);
        assertEquals(11252, newest.getCode(), log.render());
        assertEquals(LogUtil.ERROR, newest.getSeverity());
        assertEquals("mkfile 24576k /export/swap/client2", newest.getArgs()[0]);
        // The request comes back as it was read: the root is still not given.
        Map<String, Object> after = ClientFields.of(c);
        assertEquals("", after.get("root"));
        assertEquals(before.get("hostName"), after.get("hostName"));
        assertEquals("s3cret", c.getPassword());
        assertFalse(Files.exists(Path.of("/export/root/client2"), LinkOption.NOFOLLOW_LINKS));
        assertFalse(Files.exists(Path.of("/export/swap/client2"), LinkOption.NOFOLLOW_LINKS));
    }
}
