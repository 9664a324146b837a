package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;

import com.kel.wbem.utility.log.LogUtil;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The server interface facing a client, asked through the native method on the simulated server:
 * host osserver, net0 10.0.0.1/24 (osserver), net1 192.168.5.1/24 (osserver-b).
 */
class BestInterfaceTest {
    @BeforeAll
    static void onTheServer() {
        SimulatedServer.requireInside();
    }

    @ParameterizedTest
    @CsvSource({
        "osserver, 10.0.0.20,    client20, osserver",
        "osserver, 192.168.5.20, client21, osserver-b",
        // The server name only names the server in messages; the interfaces decide.
        "another,  192.168.5.21, client22, osserver-b",
        ",         10.0.0.254,   client23, osserver",
    })
    void clientOnEachNetworkGetsTheNameOfItsInterface(
            String server, String address, String client, String expected) {
        OsServerLog log = new OsServerLog();
        assertEquals(expected,
                OsServerNative.dc_get_best_net_if_native(server, address, client, log),
                log.render());
        assertFalse(log.hasErrors(), log.render());
    }

    @ParameterizedTest
    @CsvSource({
        "boot-server, ,          client30, boot-server",
        "boot-server, 10.0.0.30, ,         boot-server",
        ",            ,          client30, osserver",
        ",            ,          ,         osserver",
    })
    void withoutClientAddressOrNameTheServerNameComesBack(
            String server, String address, String client, String expected) {
        OsServerLog log = new OsServerLog();
        assertEquals(expected,
                OsServerNative.dc_get_best_net_if_native(server, address, client, log));
        assertTrue(log.isEmpty(), log.render());
    }

    @Test
    void clientOnNoServerNetworkGetsNullAndTheReason() {
        OsServerLog log = new OsServerLog();
        assertNull(OsServerNative.dc_get_best_net_if_native(null, "172.16.0.5", "faraway", log));
        assertEquals(1, log.size(), log.render());
        OsServerLog.Entry e = log.getEntries().get(0);
        assertEquals(11587, e.getCode());
        assertEquals(LogUtil.ERROR, e.getSeverity());
        assertEquals(LogUtil.APPLICATION_LOG, e.getType());
        assertArrayEquals(new String[] {"faraway", "172.16.0.5", "osserver"}, e.getArgs());
        assertEquals("No network interface of server osserver lies on the network of client"
                        + " faraway (172.16.0.5).",
                e.getText());
    }

    @Test
    void everyCallStartsAFreshLog() {
        OsServerLog log = new OsServerLog();
        assertNull(OsServerNative.dc_get_best_net_if_native("osserver", "172.16.0.5", "a", log));
        assertNull(OsServerNative.dc_get_best_net_if_native("osserver", "172.16.0.6", "b", log));
        assertEquals(1, log.size(), "the transfer resets the log before it adds");
        assertEquals("b", log.getEntries().get(0).getArgs()[0]);
    }

    @Test
    void failureAfterAPassedOverInterfaceShowsTheReasonAsErrorAndTheNoticeAsInformation()
            throws Exception {
        // net1 faces the client, but its address has no name in the host table.
        SimulatedServer.run("testbed-ctl", "host", "remove", "osserver-b");
        OsServerLog log = new OsServerLog();
        try {
            assertNull(OsServerNative.dc_get_best_net_if_native(
                    "osserver", "192.168.5.40", "client40", log));
        } finally {
            SimulatedServer.run(
                    "testbed-ctl", "host", "add", "osserver-b", "192.168.5.1", "loghost", "mailhost");
        }
        List<OsServerLog.Entry> e = log.getEntries();
        assertEquals(2, e.size(), log.render());
        assertEquals(11587, e.get(0).getCode());
        assertEquals(LogUtil.ERROR, e.get(0).getSeverity());
        assertArrayEquals(new String[] {"client40", "192.168.5.40", "osserver"}, e.get(0).getArgs());
        assertEquals(11591, e.get(1).getCode());
        assertEquals(LogUtil.INFO, e.get(1).getSeverity());
        assertArrayEquals(new String[] {"net1", "192.168.5.1", "osserver"}, e.get(1).getArgs());
    }

    @Test
    void callsFromManyThreadsEachGetTheirOwnAnswerAndLog() throws Exception {
        // The library serialises its native calls; each still has a context and log of its own.
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<?>> calls = new ArrayList<>();
            for (int i = 0; i < 200; i++) {
                final int n = i;
                calls.add(pool.submit(() -> {
                    OsServerLog log = new OsServerLog();
                    String client = "client" + n;
                    switch (n % 3) {
                        case 0:
                            assertEquals("osserver", OsServerNative.dc_get_best_net_if_native(
                                    null, "10.0.0." + (n % 200 + 20), client, log));
                            assertTrue(log.isEmpty(), log.render());
                            break;
                        case 1:
                            assertEquals("osserver-b", OsServerNative.dc_get_best_net_if_native(
                                    null, "192.168.5." + (n % 200 + 20), client, log));
                            break;
                        default:
                            assertNull(OsServerNative.dc_get_best_net_if_native(
                                    null, "172.16.0." + (n % 200 + 20), client, log));
                            assertEquals(1, log.size(), log.render());
                            assertEquals(client, log.getEntries().get(0).getArgs()[0]);
                    }
                    return null;
                }));
            }
            for (Future<?> call : calls) call.get();
        } finally {
            pool.shutdownNow();
        }
    }
}
