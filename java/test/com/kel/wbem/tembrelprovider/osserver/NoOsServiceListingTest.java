package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;

import com.kel.wbem.utility.log.LogUtil;
import java.util.Vector;
import org.junit.jupiter.api.Test;

/** Listing on a fresh simulated server, which has no OS service installed. */
class NoOsServiceListingTest {
    @Test
    void noInstalledServiceIsASuccessWithANotice() {
        SimulatedServer.requireInside();
        Vector<OsService> services = new Vector<>();
        OsServerLog log = new OsServerLog();
        assertEquals(0, OsServerNative.oss_list_native(services, log));
        assertTrue(services.isEmpty());
        assertEquals(1, log.size(), log.render());
        OsServerLog.Entry e = log.getEntries().get(0);
        assertEquals(11286, e.getCode());
        assertEquals(LogUtil.INFO, e.getSeverity());
        assertEquals(LogUtil.APPLICATION_LOG, e.getType());
        assertEquals(0, e.getArgs().length);
    }
}
