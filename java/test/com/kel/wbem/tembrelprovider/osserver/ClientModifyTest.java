package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;

import com.kel.wbem.utility.log.LogUtil;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.NullAndEmptySource;

/**
 * Changing a client's time zone from Java on a simulated server with Tembrel 10 for kel4u
 * installed. Before each test, client1 gets a root copied from the service's clone area, with a
 * mount table that mounts the service's /usr from the server, as client add leaves it.
 */
class ClientModifyTest {
    static final Path CLONE = SimulatedServer.CLONE_ROOT.resolve("Tembrel_10/kel4u");
    static final Path ROOT = Path.of("/export/root/client1");
    static final Path INIT = ROOT.resolve("etc/default/init");
    static final Path VFSTAB = ROOT.resolve("etc/vfstab");
    static final String USR_ROW =
            "osserver:/export/exec/Tembrel_10_sparc.all/usr\t-\t/usr\tnfs\t-\tyes\tro\n";

    static String cloneInit;
    static String cloneVfstab;

    @BeforeAll
    static void installService() throws Exception {
        SimulatedServer.requireInside();
        SimulatedServer.makeMedium();
        SimulatedServer.install("--clone", "sparc.kel4u.Tembrel_10");
        cloneInit = read(CLONE.resolve("etc/default/init"));
        cloneVfstab = read(CLONE.resolve("etc/vfstab"));
        assertTrue(cloneInit.contains("TZ=UTC\n"), cloneInit);
    }

    @BeforeEach
    void freshClientRoot() throws Exception {
        SimulatedServer.run("rm", "-rf", ROOT.toString(), "/export/root/client2");
        SimulatedServer.run("cp", "-a", CLONE.toString(), ROOT.toString());
        Files.writeString(VFSTAB, cloneVfstab
                + "osserver:/export/root/client1\t-\t/\tnfs\t-\tno\trw\n" + USR_ROW);
        SimulatedServer.run("testbed-ctl", "journal", "clear");
    }

    static String read(Path file) throws Exception {
        return Files.readString(file, StandardCharsets.ISO_8859_1);
    }

    static String journal() throws Exception {
        return SimulatedServer.run("testbed-ctl", "journal", "commands");
    }

    static WatchedClient client(String host, String root, String zone) {
        WatchedClient c = new WatchedClient();
        c.setHostName(host);
        c.setRoot(root);
        c.setTimeZone(zone);
        c.setOs("sparc.kel4u.Tembrel_10");
        c.setSwap("osserver:/export/swap/client1");
        c.setSysidcfg("timezone=GMT\n");
        c.setLocale("");
        return c.watch();
    }

    /** Runs the modify and checks that the Java object was neither changed nor written. */
    static int modify(WatchedClient c, OsServerLog log) {
        Map<String, Object> before = ClientFields.of(c);
        int result = OsServerNative.dc_modify_native(c, log);
        assertEquals(before, ClientFields.of(c), "the client object is left as it was");
        assertEquals(List.of(), c.setterCalls(), "no setter is called");
        return result;
    }

    static String initWith(String zone) {
        // Every line setting TZ goes, the new one comes last; every other line stays in its place.
        StringBuilder kept = new StringBuilder();
        for (String line : cloneInit.split("\n", -1)) {
            if (!line.startsWith("TZ=") && !line.isEmpty()) kept.append(line).append('\n');
        }
        return kept + "TZ=" + zone + "  \n";
    }

    @ParameterizedTest
    @CsvSource({
        "client1, ,                             US/Pacific",
        "client1, osserver:/export/root/client1, Europe/Berlin",
        "client1, /export/root/client1/,         GMT",
        ",        /export/root/client1,          Asia/Tokyo",
    })
    void validZoneIsWrittenIntoTheClientsInitDefaults(String host, String root, String zone)
            throws Exception {
        OsServerLog log = new OsServerLog();
        assertEquals(0, modify(client(host, root, zone), log), log.render());
        assertTrue(log.isEmpty(), log.render());
        assertEquals(initWith(zone), read(INIT));
        String commands = journal();
        assertEquals(1, commands.lines().count(), commands);
        // A given root is used as given, trailing slash and all.
        assertTrue(commands.matches(
                           "(?s).*/bin/grep -v '\\^TZ=' /export/root/client1/+etc/default/init .*"),
                commands);
    }

    @Test
    void aSecondChangeReplacesTheFirst() throws Exception {
        assertEquals(0, modify(client("client1", null, "US/Pacific"), new OsServerLog()));
        assertEquals(0, modify(client("client1", null, "US/Eastern"), new OsServerLog()));
        assertEquals(initWith("US/Eastern"), read(INIT));
    }

    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        // host;   root;                               zone;                 code;  arguments
        "client1;  ;                                   US;                   11545; US",
        "client1;  ;                                   Mars/Olympus;         11545; Mars/Olympus",
        "client1;  ;                                   ../../../../etc/passwd; 11545; ../../../../etc/passwd",
        "client1;  ;                                   'US/Pacific`reboot`'; 11545; US/Pacific`reboot`",
        "client9;  ;                                   GMT;                  11595; client9|/export/root/client9",
        "client1;  osserver:/export/root/elsewhere;    GMT;                  11595; client1|/export/root/elsewhere",
        "client1;  export/root/client1;                GMT;                  11364; export/root/client1",
        "client1;  '/export/root/client1 && reboot';   GMT;                  11202; /export/root/client1 && reboot|root",
        "client1;  /export/root/$(id);                 GMT;                  11202; /export/root/$(id)|root",
        "client1;  /export/root/../root/client1;       GMT;                  11362; /export/root/../root/client1",
        ";         ;                                   GMT;                  11362; ''",
    })
    void refusedRequestChangesNothingAndReachesJavaAsOneError(
            String host, String root, String zone, int code, String arguments) throws Exception {
        OsServerLog log = new OsServerLog();
        assertEquals(1, modify(client(host, root, zone), log));
        assertEquals(1, log.size(), log.render());
        OsServerLog.Entry e = log.getEntries().get(0);
        assertEquals(code, e.getCode(), log.render());
        assertEquals(LogUtil.ERROR, e.getSeverity());
        assertEquals(LogUtil.APPLICATION_LOG, e.getType());
        assertArrayEquals(arguments.split("\\|", -1), e.getArgs());
        assertEquals(cloneInit, read(INIT));
        assertEquals("", journal(), "a refused request runs nothing");
    }

    @Test
    void mountTableWithoutAUsableUsrEntryIsNamed() throws Exception {
        String noColon = "/export/exec/Tembrel_10_sparc.all/usr\t-\t/usr\tnfs\t-\tyes\tro\n";
        for (String table : new String[] {cloneVfstab, cloneVfstab + noColon,
                 cloneVfstab + "#" + USR_ROW}) {
            Files.writeString(VFSTAB, table);
            OsServerLog log = new OsServerLog();
            assertEquals(1, modify(client("client1", null, "GMT"), log));
            assertEquals(1, log.size(), log.render());
            assertEquals(11597, log.getEntries().get(0).getCode());
            assertEquals(LogUtil.ERROR, log.getEntries().get(0).getSeverity());
            assertArrayEquals(new String[] {"/export/root/client1/etc/vfstab"},
                    log.getEntries().get(0).getArgs());
            assertEquals("The client's mount table /export/root/client1/etc/vfstab has no entry"
                    + " for /usr.", log.getEntries().get(0).getText());
        }
        Files.delete(VFSTAB);
        OsServerLog log = new OsServerLog();
        assertEquals(1, modify(client("client1", null, "GMT"), log));
        assertEquals(11599, log.getEntries().get(0).getCode(), log.render());
        assertEquals(LogUtil.ERROR, log.getEntries().get(0).getSeverity());
        assertEquals(cloneInit, read(INIT));
        assertEquals("", journal());
    }

    @ParameterizedTest
    @NullAndEmptySource
    void withoutTimeZoneNothingIsChangedWhateverElseTheRequestHolds(String zone)
            throws Exception {
        OsServerLog log = new OsServerLog();
        log.addEntry(11286, LogUtil.INFO, LogUtil.APPLICATION_LOG, new String[0]);
        assertEquals(0, modify(client("client1", "/no/such/root", zone), log));
        assertEquals(1, log.size(), "an empty operation log leaves the Java log alone");
        assertEquals(cloneInit, read(INIT));
        assertEquals("", journal());
    }

    @Test
    void installLibraryThatCannotBeLoadedStopsTheModify() throws Exception {
        OsServerLog log = new OsServerLog();
        SimulatedServer.whileAside(Path.of("/usr/lib/libvornsvc.so"),
                () -> assertEquals(1, modify(client("client1", null, "GMT"), log)));
        assertFalse(log.isEmpty());
        OsServerLog.Entry newest = log.getEntries().get(0);
        assertEquals(11427, newest.getCode(), log.render());
        assertEquals(LogUtil.ERROR, newest.getSeverity());
        assertTrue(newest.getArgs()[0].endsWith("libvornsvc.so"), log.render());
        assertEquals(cloneInit, read(INIT));
        assertEquals("", journal());
    }

    @Test
    void editThatFailsIsReportedWithTheFileAndLeavesItAsItWas() throws Exception {
        String fault = SimulatedServer.run("testbed-ctl", "fault", "add", "/bin/mv", "--status",
                "1", "--output", "mv: cannot move").trim();
        OsServerLog log = new OsServerLog();
        int result;
        try {
            result = modify(client("client1", null, "US/Mountain"), log);
        } finally {
            SimulatedServer.run("testbed-ctl", "fault", "remove", fault);
        }
        // A zone that was not written fails the modify, with the reason as its error.
        assertEquals(1, result);
        assertEquals(1, log.size(), log.render());
        OsServerLog.Entry e = log.getEntries().get(0);
        assertEquals(11601, e.getCode());
        assertEquals(LogUtil.ERROR, e.getSeverity());
        assertArrayEquals(new String[] {"/export/root/client1/etc/default/init"}, e.getArgs());
        assertEquals(cloneInit, read(INIT));
    }

    @Test
    void getterThatThrowsReachesTheCallerAndLeavesTheJavaLogAlone() throws Exception {
        DisklessClient failing = new DisklessClient() {
            @Override
            public String getRoot() {
                throw new IllegalStateException("root unavailable");
            }
        };
        failing.setHostName("client1");
        failing.setTimeZone("GMT");
        OsServerLog log = new OsServerLog();
        log.addEntry(11286, LogUtil.INFO, LogUtil.APPLICATION_LOG, new String[0]);
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> OsServerNative.dc_modify_native(failing, log));
        assertEquals("root unavailable", e.getMessage());
        assertEquals(1, log.size());
        assertEquals(11286, log.getEntries().get(0).getCode());
        assertEquals(cloneInit, read(INIT));
        assertEquals("", journal());
    }

    @Test
    void nullClientIsARequestWithNothingInIt() throws Exception {
        OsServerLog log = new OsServerLog();
        assertEquals(0, OsServerNative.dc_modify_native(null, log));
        assertTrue(log.isEmpty(), log.render());
        assertEquals(0, OsServerNative.dc_modify_native(client("client1", null, "GMT"), null),
                "a null log only loses the messages");
        assertEquals(initWith("GMT"), read(INIT));
    }
}
