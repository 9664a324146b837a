package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;

import com.kel.wbem.utility.log.LogUtil;
import java.util.ResourceBundle;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The Java log's texts: the catalogue in the jar, arguments in place, one line per message. */
class OsServerLogTest {
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "11587|c1;172.16.0.5;osserver|No network interface of server osserver lies on the network"
                + " of client c1 (172.16.0.5).",
        "11581||The server's host name cannot be read.",
        "11406|GetStringUTFChars;|The Java call GetStringUTFChars returned nothing for .",
        "11228|/export/{0}/it's|The directory /export/{0}/it's cannot be created. Check that its"
                + " parent exists and is writable and that the file system is not full.",
    })
    void catalogueTextHasItsArgumentsInPlace(int code, String args, String text) {
        String[] values = args == null ? new String[0] : args.split(";", -1);
        assertEquals(text, OsServerLog.format(code, values));
    }

    @Test
    void everyCatalogueTextIsAValidPattern() {
        ResourceBundle catalogue = ResourceBundle.getBundle(OsServerLog.CATALOGUE);
        assertTrue(catalogue.keySet().size() > 100, "the catalogue is read from the jar");
        for (String key : catalogue.keySet()) {
            int code = Integer.parseInt(key);
            String rendered = OsServerLog.format(code, "A0", "A1", "A2", "A3", "A4", "A5", "A6");
            assertFalse(rendered.startsWith("message " + code), key + " did not format");
        }
    }

    @Test
    void unknownCodeKeepsItsArguments() {
        assertEquals("message 99999: a, b", OsServerLog.format(99999, "a", "b"));
        assertEquals("message 99998", OsServerLog.format(99998));
    }

    @Test
    void renderShowsEachEntryWithSeverityCodeAndLog() {
        OsServerLog log = new OsServerLog();
        log.addEntry(11575, LogUtil.ERROR, LogUtil.APPLICATION_LOG, new String[0]);
        log.addEntry(11563, LogUtil.INFO, LogUtil.SYSTEM_LOG,
                new String[] {"sparc.kel4u.Tembrel_10\n"});
        assertEquals("error 11575 (application): The operation failed. No further details are"
                        + " available.\n"
                        + "information 11563 (system): None of these OS services has its clone"
                        + " area:\nsparc.kel4u.Tembrel_10\n\n",
                log.render());
        assertTrue(log.hasErrors());
        log.reset();
        assertTrue(log.isEmpty());
        assertEquals("", log.render());
    }

    @Test
    void entriesAreCopiesTheCallerCannotChange() {
        OsServerLog log = new OsServerLog();
        String[] args = {"a"};
        log.addEntry(11234, LogUtil.INFO, LogUtil.APPLICATION_LOG, args);
        args[0] = "changed";
        log.getEntries().get(0).getArgs()[0] = "changed too";
        assertEquals("a", log.getEntries().get(0).getArgs()[0]);
        assertThrows(UnsupportedOperationException.class, () -> log.getEntries().clear());
    }
}
