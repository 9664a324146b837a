package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;

import com.kel.wbem.utility.log.LogUtil;
import java.util.List;
import java.util.Vector;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Listing the OS services of a simulated server that has three installed: Tembrel 10 for two
 * SPARC platforms with two locales, Tembrel 9 for x86 with one, each with its clone area.
 */
class OsServiceListingTest {
    @BeforeAll
    static void installServices() throws Exception {
        SimulatedServer.requireInside();
        SimulatedServer.makeMedium();
        SimulatedServer.makeMedium("--version", "9", "--isa", "i386");
        SimulatedServer.install("-l", "de", "-l", "fr", "-m", "KELWCXall", "--clone",
                "sparc.kel4u.Tembrel_10", "sparc.kel4v.Tembrel_10");
        SimulatedServer.install("-l", "fr", "-m", "KELWCXreq", "--clone", "i386.i86pc.Tembrel_9");
    }

    static String[] fields(OsService s) {
        return new String[] {s.getPlatform(), s.getSupportedPlatforms(), s.getLocales(),
            s.getClusters(), s.getMediaPath()};
    }

    @Test
    void everyServiceWithItsCloneAreaArrivesInListOrderWithItsLists() {
        Vector<OsService> services = new Vector<>();
        OsServerLog log = new OsServerLog();
        assertEquals(0, OsServerNative.oss_list_native(services, log), log.render());
        assertEquals(3, services.size());
        assertArrayEquals(new String[] {"sparc.kel4u.Tembrel_10", "kel4u,kel4v", "de,fr",
            "KELWCXall", null}, fields(services.get(0)));
        assertArrayEquals(new String[] {"sparc.kel4v.Tembrel_10", "kel4u,kel4v", "de,fr",
            "KELWCXall", null}, fields(services.get(1)));
        // Locales and clusters belong to an OS name, version and ISA: 9 has only its own.
        assertArrayEquals(new String[] {"i386.i86pc.Tembrel_9", "i86pc", "fr", "KELWCXreq", null},
                fields(services.get(2)));
        assertTrue(log.isEmpty(), log.render());
    }

    @Test
    void servicesAreAddedToWhatTheVectorHeld() {
        Vector<OsService> services = new Vector<>();
        OsService earlier = new OsService();
        services.add(earlier);
        assertEquals(0, OsServerNative.oss_list_native(services, new OsServerLog()));
        assertEquals(4, services.size());
        assertSame(earlier, services.get(0));
    }

    @Test
    void withSomeCloneAreasMissingOnlyTheNamesOfTheOthersArrive() throws Exception {
        Vector<OsService> services = new Vector<>();
        OsServerLog log = new OsServerLog();
        SimulatedServer.whileAside(SimulatedServer.CLONE_ROOT.resolve("Tembrel_9"),
                () -> assertEquals(0, OsServerNative.oss_list_native(services, log), log.render()));
        assertEquals(2, services.size());
        // The lists the listing leaves out are not set at all: the getters give null.
        assertArrayEquals(new String[] {"sparc.kel4u.Tembrel_10", null, null, null, null},
                fields(services.get(0)));
        assertArrayEquals(new String[] {"sparc.kel4v.Tembrel_10", null, null, null, null},
                fields(services.get(1)));
    }

    @Test
    void withoutAnyCloneAreaTheListingFailsNamingEveryService() throws Exception {
        Vector<OsService> services = new Vector<>();
        OsServerLog log = new OsServerLog();
        log.addEntry(11286, LogUtil.INFO, LogUtil.APPLICATION_LOG, new String[0]);
        SimulatedServer.whileAside(SimulatedServer.CLONE_ROOT,
                () -> assertEquals(1, OsServerNative.oss_list_native(services, log)));
        assertTrue(services.isEmpty());
        List<OsServerLog.Entry> entries = log.getEntries();
        assertEquals(1, entries.size(), "the earlier content was replaced: " + log.render());
        OsServerLog.Entry e = entries.get(0);
        assertEquals(11563, e.getCode());
        assertEquals(LogUtil.ERROR, e.getSeverity());
        assertEquals(LogUtil.APPLICATION_LOG, e.getType());
        assertArrayEquals(new String[] {
            "sparc.kel4u.Tembrel_10\nsparc.kel4v.Tembrel_10\ni386.i86pc.Tembrel_9\n"}, e.getArgs());
    }

    @Test
    void vectorThatRefusesAServiceSeesItsExceptionAndTheLogStaysAsItWas() {
        Vector<OsService> refusing = new Vector<>() {
            @Override
            public synchronized boolean add(OsService s) {
                throw new IllegalStateException("no room");
            }
        };
        OsServerLog log = new OsServerLog();
        log.addEntry(11286, LogUtil.INFO, LogUtil.APPLICATION_LOG, new String[0]);
        // With the exception pending no further Java call is made, the log transfer included.
        assertThrows(IllegalStateException.class,
                () -> OsServerNative.oss_list_native(refusing, log));
        assertEquals(1, log.size());
        assertEquals(11286, log.getEntries().get(0).getCode());
    }
}
