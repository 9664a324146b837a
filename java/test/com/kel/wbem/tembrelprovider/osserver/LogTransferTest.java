package com.kel.wbem.tembrelprovider.osserver;

import static com.kel.wbem.tembrelprovider.osserver.BridgeProbe.*;
import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.kel.wbem.utility.log.LogUtil;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The copy of a native log into the Java log, through the library's own transfer. */
class LogTransferTest {
    /** Counts the library's calls, so a test can tell that none was made. */
    static class CountingLog extends OsServerLog {
        int resets;
        int adds;
        int failOnAdd = -1;

        @Override
        public void reset() {
            resets++;
            super.reset();
        }

        @Override
        public void addEntry(int code, int severity, int type, String[] args) {
            if (adds++ == failOnAdd) throw new IllegalStateException("log refused the entry");
            super.addEntry(code, severity, type, args);
        }
    }

    static CountingLog logWithOldEntry() {
        CountingLog log = new CountingLog();
        log.addEntry(11200, LogUtil.WARNING, LogUtil.SYSTEM_LOG, new String[] {"old"});
        log.adds = 0;
        return log;
    }

    @Test
    void failedOperationSendsItsNewestMessageAsErrorAndTheRestAsInformation() {
        CountingLog log = logWithOldEntry();
        Outcome out = transfer(SEVERITY_ERROR, log, info(11228, "/export/root/c1"), info(11575));
        assertEquals(0, out.result);
        assertEquals(1, log.resets, "the old content is replaced");
        List<OsServerLog.Entry> e = log.getEntries();
        assertEquals(2, e.size());
        assertEquals(11575, e.get(0).getCode());
        assertEquals(LogUtil.ERROR, e.get(0).getSeverity());
        assertEquals(0, e.get(0).getArgs().length);
        assertEquals(11228, e.get(1).getCode());
        assertEquals(LogUtil.INFO, e.get(1).getSeverity());
        assertArrayEquals(new String[] {"/export/root/c1"}, e.get(1).getArgs());
        assertEquals(LogUtil.APPLICATION_LOG, e.get(1).getType());
        assertTrue(out.ownCodes.isEmpty());
    }

    // A failure whose rollback could not remove something: the failure stays the error, the
    // rollback's entries after it arrive as the warnings they are.
    @Test
    void rollbackWarningsAfterTheFailureLeaveItTheError() {
        OsServerLog log = new OsServerLog();
        Message rollback =
                new Message(11250, SEVERITY_WARNING, LOG_APPLICATION, text("rm -rf /export/root/c1"));
        assertEquals(0, transfer(SEVERITY_ERROR, log, info(11228), info(11439, "c1"), rollback).result);
        List<OsServerLog.Entry> e = log.getEntries();
        assertEquals(3, e.size());
        assertEquals(11250, e.get(0).getCode());
        assertEquals(LogUtil.WARNING, e.get(0).getSeverity());
        assertEquals(11439, e.get(1).getCode());
        assertEquals(LogUtil.ERROR, e.get(1).getSeverity());
        assertEquals(11228, e.get(2).getCode());
        assertEquals(LogUtil.INFO, e.get(2).getSeverity());
    }

    @Test
    void successfulNoticeIsInformationOfTheApplicationLog() {
        OsServerLog log = new OsServerLog();
        assertEquals(0, transfer(UNSET, log, info(11286)).result);
        OsServerLog.Entry only = log.getEntries().get(0);
        assertEquals(11286, only.getCode());
        assertEquals(LogUtil.INFO, only.getSeverity());
        assertEquals(LogUtil.APPLICATION_LOG, only.getType());
        assertNotNull(only.getArgs());
        assertEquals(0, only.getArgs().length);
    }

    // The newest entry takes the log's own severity; every older one its own. Severity and
    // type numbers outside the known ones count as information and application.
    @ParameterizedTest
    @CsvSource({
        "1, 1, ERROR,   APPLICATION_LOG",
        "2, 2, INFO,    SYSTEM_LOG",
        "3, 3, WARNING, SECURITY_LOG",
        "-1, 7, INFO,   APPLICATION_LOG",
        "0, 0, INFO,    APPLICATION_LOG",
    })
    void severityAndTypeAreSentAsTheLogUtilConstants(
            int severity, int type, String javaSeverity, String javaType) throws Exception {
        int expectedSeverity = LogUtil.class.getField(javaSeverity).getInt(null);
        int expectedType = LogUtil.class.getField(javaType).getInt(null);

        OsServerLog older = new OsServerLog();
        transfer(UNSET, older, new Message(11234, severity, type, text("x")), info(11286));
        OsServerLog.Entry e = older.getEntries().get(1);
        assertEquals(expectedSeverity, e.getSeverity());
        assertEquals(expectedType, e.getType());

        OsServerLog newest = new OsServerLog();
        transfer(severity, newest, new Message(11234, SEVERITY_ERROR, type, text("x")));
        assertEquals(expectedSeverity, newest.getEntries().get(0).getSeverity(),
                "the newest entry shows the log's severity, not its own");
    }

    @Test
    void emptyLogLeavesTheJavaLogAlone() {
        CountingLog log = logWithOldEntry();
        assertEquals(0, transfer(SEVERITY_ERROR, log).result);
        assertEquals(0, log.resets);
        assertEquals(0, log.adds);
        assertEquals(1, log.size());
    }

    @Test
    void logEndingInAJavaExceptionMakesNoJavaCall() {
        CountingLog log = logWithOldEntry();
        Outcome out = transfer(SEVERITY_ERROR, log, info(11286),
                info(11408, "FindClass", "com/kel/wbem/tembrelprovider/osserver/OsService"));
        assertEquals(1, out.result);
        assertEquals(0, log.resets);
        assertEquals(0, log.adds);
        assertEquals(11200, log.getEntries().get(0).getCode());
    }

    @Test
    void argumentsArriveInOrderAndANullOneAsAnEmptyString() {
        OsServerLog log = new OsServerLog();
        transfer(UNSET, log,
                new Message(11222, SEVERITY_INFO, LOG_APPLICATION, text("swap"), null,
                        text("c1"), text(""), text("/export/swap/c1")));
        assertArrayEquals(new String[] {"swap", "", "c1", "", "/export/swap/c1"},
                log.getEntries().get(0).getArgs());
    }

    @Test
    void eightBitArgumentIsDecodedWithTheDefaultCharacterSet() {
        // The tests run with an 8-bit default set; in modified UTF-8 this byte would be invalid.
        assumeTrue(Charset.defaultCharset().equals(StandardCharsets.ISO_8859_1),
                "needs -Dfile.encoding=ISO-8859-1");
        byte[] latin1 = {'/', 'e', 'x', 'p', 'o', 'r', 't', '/', 'c', 'a', 'f', (byte) 0xE9};
        OsServerLog log = new OsServerLog();
        transfer(UNSET, log, new Message(11228, SEVERITY_INFO, LOG_APPLICATION, latin1));
        assertEquals("/export/caf\u00e9", log.getEntries().get(0).getArgs()[0]);
    }

    @Test
    void logThatRefusesAnEntryKeepsWhatCameBeforeAndSeesTheException() {
        CountingLog log = new CountingLog();
        log.failOnAdd = 1;
        IllegalStateException thrown = assertThrows(IllegalStateException.class,
                () -> transfer(SEVERITY_ERROR, log, info(11228, "/a"), info(11230, "cmd", "e"),
                        info(11575)));
        assertEquals("log refused the entry", thrown.getMessage());
        assertEquals(1, log.size());
        assertEquals(11575, log.getEntries().get(0).getCode());
    }

    @Test
    void longLogIsSentWhole() {
        BridgeProbe.Message[] many = new BridgeProbe.Message[2000];
        for (int i = 0; i < many.length; i++) many[i] = info(11228, "/export/root/c" + i);
        OsServerLog log = new OsServerLog();
        assertEquals(0, transfer(SEVERITY_ERROR, log, many).result);
        assertEquals(2000, log.size());
        assertEquals("/export/root/c1999", log.getEntries().get(0).getArgs()[0]);
        assertEquals("/export/root/c0", log.getEntries().get(1999).getArgs()[0]);
    }
}
