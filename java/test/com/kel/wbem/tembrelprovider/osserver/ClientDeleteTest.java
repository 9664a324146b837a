package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;

import com.kel.wbem.utility.log.LogUtil;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Deleting a diskless client from Java on a simulated server with Tembrel 10 for kel4u
 * installed. Before each test, client1 (10.0.0.11) has what client add leaves: a root copied
 * from the clone area, a swap file, both shared now and in dfstab, its boot-configuration entry
 * and its two TFTP links; client2 has a root and a share of its own.
 */
class ClientDeleteTest {
    static final Path CLONE = SimulatedServer.CLONE_ROOT.resolve("Tembrel_10/kel4u");
    static final Path ROOT = Path.of("/export/root/client1");
    static final Path SWAP = Path.of("/export/swap/client1");
    static final Path OTHER = Path.of("/export/root/client2");
    static final Path DFSTAB = Path.of("/etc/dfs/dfstab");
    static final Path BOOT = Path.of("/tftpboot/inetboot.kel4u.Tembrel_10");
    static final Path LINK = Path.of("/tftpboot/0A00000B");
    static final Path PLATFORM_LINK = Path.of("/tftpboot/0A00000B.KEL4U");
    static final String TOOL = "/usr/sadm/lib/wbem/config_tftp";
    static final String OTHER_SHARE = "share -F nfs -o rw=client2,root=client2 " + OTHER + "\n";

    @BeforeAll
    static void installService() throws Exception {
        SimulatedServer.requireInside();
        SimulatedServer.makeMedium();
        SimulatedServer.install("--clone", "sparc.kel4u.Tembrel_10");
    }

    @BeforeEach
    void madeClient() throws Exception {
        SimulatedServer.run("rm", "-rf", ROOT.toString(), SWAP.toString(), OTHER.toString(),
                "/tftpboot");
        SimulatedServer.run("cp", "-a", CLONE.toString(), ROOT.toString());
        SimulatedServer.run("cp", "-a", CLONE.toString(), OTHER.toString());
        Files.createDirectories(SWAP.getParent());
        Files.write(SWAP, new byte[8192]);
        Files.createDirectories(BOOT.getParent());
        Files.writeString(BOOT, "boot program");
        for (Path link : List.of(LINK, PLATFORM_LINK)) {
            Files.createSymbolicLink(link, BOOT.getFileName());
        }
        SimulatedServer.run(TOOL, "add", "client1", "02:00:0a:00:00:0b", "kel4u");
        for (Path p : List.of(ROOT, SWAP)) {
            share("rw=client1,root=client1", p);
        }
        share("rw=client2,root=client2", OTHER);
        Files.writeString(DFSTAB, "share -F nfs -o rw=client1,root=client1 " + ROOT + "\n"
                + "share -F nfs -o rw=client1,root=client1 " + SWAP + "\n" + OTHER_SHARE);
        SimulatedServer.run("testbed-ctl", "journal", "clear");
    }

    static void share(String options, Path path) throws Exception {
        SimulatedServer.run("/usr/sbin/share", "-F", "nfs", "-o", options, path.toString());
    }

    static String journal() throws Exception {
        return SimulatedServer.run("testbed-ctl", "journal", "commands");
    }

    static WatchedClient client(String host, String root, String swap) {
        WatchedClient c = new WatchedClient();
        c.setHostName(host);
        c.setRoot(root);
        c.setSwap(swap);
        c.setOs("sparc.kel4u.Tembrel_10");
        return c.watch();
    }

    /** Kind, mode, owner, size and link target of everything in /export, /etc and /tftpboot. */
    static String tree() throws Exception {
        return SimulatedServer.run("sh", "-c",
                "find /export /etc /tftpboot -printf '%p %y %m %U:%G %s %l\\n' | LC_ALL=C sort");
    }

    /** Runs the delete and checks that the Java object was neither changed nor written. */
    static int delete(WatchedClient c, OsServerLog log) {
        Map<String, Object> before = ClientFields.of(c);
        int result = OsServerNative.dc_delete_native(c, log);
        assertEquals(before, ClientFields.of(c), "the client object is left as it was");
        assertEquals(List.of(), c.setterCalls(), "no setter is called");
        return result;
    }

    @Test
    void deleteRemovesWhatWasMadeForTheClientAndNothingElse() throws Exception {
        OsServerLog log = new OsServerLog();
        assertEquals(0, delete(client("client1", "osserver:" + ROOT, "osserver:" + SWAP), log),
                log.render());
        assertFalse(log.hasErrors(), log.render());
        for (Path gone : List.of(ROOT, SWAP, LINK, PLATFORM_LINK)) {
            assertFalse(Files.exists(gone, java.nio.file.LinkOption.NOFOLLOW_LINKS), gone.toString());
        }
        assertFalse(Files.exists(Path.of("/var/sadm/system/config_tftp/client1")));
        assertEquals(OTHER_SHARE, Files.readString(DFSTAB));
        String shares = SimulatedServer.run("/usr/sbin/share");
        assertFalse(shares.contains(ROOT + " "), shares);
        assertFalse(shares.contains(SWAP.toString()), shares);
        assertTrue(shares.contains(OTHER.toString()), shares);
        // The boot program, the other client, the clone area and the service stay.
        assertEquals("boot program", Files.readString(BOOT));
        assertTrue(Files.exists(OTHER.resolve("etc/default/init")));
        assertTrue(Files.exists(CLONE.resolve("etc/default/init")));
        assertTrue(Files.isDirectory(Path.of("/export/exec/Tembrel_10_sparc.all/usr")));
        String commands = journal();
        assertTrue(commands.startsWith(TOOL + " delete client1\n"), commands);
        assertTrue(commands.contains("/usr/bin/rm -rf " + ROOT), commands);
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        // host;     root;                        swap;                  code;  arguments
        "client1;    /export/root;                ;                      11362; /export/root",
        "client1;    /export/Tembrel_10;          ;                      11362; /export/Tembrel_10",
        "client1;    /export/root/../../usr;      ;                      11362; /export/root/../../usr",
        "client1;    ;                            ;                      11362; ''",
        "client1;    '/export/root/client1 /etc'; ;                      11202; /export/root/client1 /etc|root",
        "client1;    /export/root/client1;        /etc/shadow;           11370; /etc/shadow",
        "client1;    /export/root/client1;        swap/client1;          11372; swap/client1",
        "client9;    /export/root/client9;        ;                      11559; client9",
    })
    void refusedRequestChangesNothingAndReachesJavaAsOneError(
            String host, String root, String swap, int code, String arguments) throws Exception {
        String tree = tree();
        SimulatedServer.run("testbed-ctl", "journal", "clear");
        OsServerLog log = new OsServerLog();
        assertEquals(1, delete(client(host, root, swap), log));
        assertEquals(1, log.size(), log.render());
        OsServerLog.Entry e = log.getEntries().get(0);
        assertEquals(code, e.getCode(), log.render());
        assertEquals(LogUtil.ERROR, e.getSeverity());
        assertArrayEquals(arguments.split("\\|", -1), e.getArgs());
        assertEquals("", journal(), "a refused request runs nothing");
        assertEquals(tree, tree(), "nothing changed");
    }

    @Test
    void installLibraryThatCannotBeLoadedStopsTheDelete() throws Exception {
        String tree = tree();
        SimulatedServer.run("testbed-ctl", "journal", "clear");
        OsServerLog log = new OsServerLog();
        SimulatedServer.whileAside(Path.of("/usr/lib/libvornsvc.so"),
                () -> assertEquals(1, delete(client("client1", ROOT.toString(), null), log)));
        assertFalse(log.isEmpty());
        OsServerLog.Entry newest = log.getEntries().get(0);
        assertEquals(11427, newest.getCode(), log.render());
        assertEquals(LogUtil.ERROR, newest.getSeverity());
        assertEquals("", journal());
        assertEquals(tree, tree());
    }
}
