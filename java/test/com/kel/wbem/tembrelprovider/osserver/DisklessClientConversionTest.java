package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;

/** DisklessClient objects read into the client request record, written back, and both ways. */
class DisklessClientConversionTest {
    /** The texts of the request record in its order; root_server has no Java counterpart. */
    static final List<String> RECORD_FIELDS = List.of("hostName", "netmask", "securityPolicy",
            "terminal", "locale", "password", "ipAddress", "ethernetAddress", "os", "fileServer",
            "root_server", "root", "swap", "nameServerIpAddress", "dump", "timeZone",
            "nameService", "nameServer", "domain", "sysidcfg");

    static final class Record {
        final int result;
        final String[] texts = new String[RECORD_FIELDS.size()];
        final int[] sizes = {-1, -1};
        final int[] own = new int[4];

        Record(DisklessClient in) {
            result = BridgeProbe.clientToRecord(in, texts, sizes, own);
        }

        String text(String field) {
            return texts[RECORD_FIELDS.indexOf(field)];
        }
    }

    @Test
    void everyGetterFillsItsRecordField() {
        Map<String, Object> given = ClientFields.of(ClientFields.filled(new DisklessClient()));
        Record r = new Record(ClientFields.filled(new DisklessClient()));
        assertEquals(0, r.result);
        for (String field : RECORD_FIELDS) {
            assertEquals(field.equals("root_server") ? null : given.get(field), r.text(field),
                    field);
        }
        assertArrayEquals(new int[] {64, 32}, r.sizes);
        assertArrayEquals(new int[4], r.own, "nothing logged");
    }

    // A root holding a surrogate or a NUL character would not come back unchanged: refused with
    // 11202, before the root reaches the record.
    @Test
    void textsThatDoNotConvertBothWaysAreRefused() {
        for (String root : new String[] {"/export/root/c\uD800", "/export/root/c\uDC00",
                 "/export/root/c\uD83D\uDE00", "/export/root/c\u0000"}) {
            DisklessClient c = new DisklessClient();
            c.setRoot(root);
            Record r = new Record(c);
            assertEquals(1, r.result, root);
            assertEquals(11202, r.own[0], root);
            assertNull(r.text("root"), root);
        }
        DisklessClient c = new DisklessClient();
        c.setRoot("/export/root/cl\u00e9");
        Record r = new Record(c);
        assertEquals(0, r.result);
        assertEquals("/export/root/cl\u00e9", r.text("root"));
    }

    @Test
    void nullStaysNullAndAnEmptyStringStaysEmpty() {
        DisklessClient c = new DisklessClient();
        c.setLocale("");
        c.setTimeZone("");
        c.setHostName("client1");
        c.setSwapSize(-3);
        Record r = new Record(c);
        assertEquals(0, r.result);
        for (String field : RECORD_FIELDS) {
            String expected = field.equals("hostName") ? "client1"
                    : field.equals("locale") || field.equals("timeZone") ? "" : null;
            assertEquals(expected, r.text(field), field);
        }
        assertArrayEquals(new int[] {-3, 0}, r.sizes);
    }

    @Test
    void textsBeyondAsciiArriveAsTheJavaCharacters() {
        DisklessClient c = new DisklessClient();
        c.setDomain("b\u00fcro.example");
        c.setTerminal("\u65e5\u672c");
        Record r = new Record(c);
        assertEquals("b\u00fcro.example", r.text("domain"));
        assertEquals("\u65e5\u672c", r.text("terminal"));
    }

    static byte[][] recordTexts(String... fieldAndValue) {
        byte[][] texts = new byte[RECORD_FIELDS.size()][];
        for (int i = 0; i < fieldAndValue.length; i += 2) {
            int at = RECORD_FIELDS.indexOf(fieldAndValue[i]);
            assertTrue(at >= 0, fieldAndValue[i]);
            texts[at] = fieldAndValue[i + 1].getBytes(StandardCharsets.UTF_8);
        }
        return texts;
    }

    @Test
    void everySetterButTheSysidcfgOneIsCalledAndNullArrivesAsEmpty() {
        WatchedClient out = ClientFields.filled(new WatchedClient()).watch();
        byte[][] texts = recordTexts("hostName", "client7", "root", "/export/root/client7",
                "root_server", "osserver-b", "sysidcfg", "/export/root/client7/etc/sysidcfg");
        int[] own = new int[4];
        assertEquals(0, BridgeProbe.recordToClient(texts, new int[] {24, 0}, out, own));
        assertArrayEquals(new int[4], own);
        List<String> expectedCalls = new ArrayList<>(List.of("setDumpSize", "setSwapSize",
                "setNetmask", "setSecurityPolicy", "setTerminal", "setLocale", "setPassword",
                "setIpAddress", "setEthernetAddress", "setHostName", "setOs", "setFileServer",
                "setRoot", "setSwap", "setNameServerIpAddress", "setDump", "setTimeZone",
                "setNameService", "setNameServer", "setDomain"));
        assertEquals(expectedCalls, out.setterCalls());
        Map<String, Object> f = ClientFields.of(out);
        assertEquals("client7", f.get("hostName"));
        assertEquals("/export/root/client7", f.get("root"));
        assertEquals(24, f.get("swapSize"));
        assertEquals(0, f.get("dumpSize"));
        for (String field : List.of("netmask", "os", "fileServer", "timeZone", "nameServer")) {
            assertEquals("", f.get(field), field);
        }
        assertEquals("name_service=NONE\n", f.get("sysidcfg"), "the sysidcfg text is only read");
    }

    @Test
    void serverTextInItsEightBitSetIsDecodedWithTheDefaultCharacterSet() {
        assumeTrue(Charset.defaultCharset().equals(StandardCharsets.ISO_8859_1),
                "needs -Dfile.encoding=ISO-8859-1");
        byte[][] texts = new byte[RECORD_FIELDS.size()][];
        // No valid modified UTF-8: a Latin-1 e-acute, and a NUL byte that would end the text.
        texts[RECORD_FIELDS.indexOf("domain")] = new byte[] {'c', 'a', 'f', (byte) 0xE9};
        texts[RECORD_FIELDS.indexOf("root")] = new byte[] {'/', 'r', 0, 'x'};
        texts[RECORD_FIELDS.indexOf("hostName")] = "n\u00e4me".getBytes(StandardCharsets.UTF_8);
        DisklessClient out = new DisklessClient();
        assertEquals(0, BridgeProbe.recordToClient(texts, new int[2], out, null));
        assertEquals("caf\u00e9", out.getDomain());
        assertEquals("/r\u0000x", out.getRoot(), "nothing after the NUL is lost");
        assertEquals("n\u00e4me", out.getHostName(), "modified UTF-8 is read as such");
    }

    @Test
    void throughTheInternalRecordPathsLoseTheirHostAndUnsetTextsComeBackEmpty() {
        DisklessClient in = ClientFields.filled(new DisklessClient());
        in.setNameServer(null);
        in.setLocale("");
        in.setSwap("/export/swap/client1");
        WatchedClient out = new WatchedClient().watch();
        int[] own = new int[4];
        assertEquals(0, BridgeProbe.throughInternal(in, out, own));
        assertArrayEquals(new int[4], own);
        Map<String, Object> f = ClientFields.of(out);
        assertEquals("/export/root/client1", f.get("root"));
        assertEquals("/export/swap/client1", f.get("swap"));
        assertEquals("/export/dump/client1", f.get("dump"));
        assertEquals("", f.get("nameServer"));
        assertEquals("", f.get("locale"));
        assertEquals("sparc.kel4u.Tembrel_10", f.get("os"));
        assertEquals("US/Pacific", f.get("timeZone"));
        assertEquals("osserver", f.get("fileServer"));
        assertEquals(64, f.get("swapSize"));
        assertNull(f.get("sysidcfg"));
        assertFalse(out.setterCalls().contains("setSysidcfg"));
    }

    @Test
    void getterThatThrowsEndsTheReadingWithItsExceptionAndNoMessage() {
        DisklessClient failing = new DisklessClient() {
            @Override
            public String getTimeZone() {
                throw new IllegalStateException("time zone unavailable");
            }
        };
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> new Record(failing));
        assertEquals("time zone unavailable", e.getMessage());
        DisklessClient failingSize = new DisklessClient() {
            @Override
            public int getSwapSize() {
                throw new ArithmeticException("no size");
            }
        };
        assertThrows(ArithmeticException.class, () -> new Record(failingSize));
    }

    @Test
    void setterThatThrowsEndsTheWritingWithItsException() {
        List<String> called = new ArrayList<>();
        DisklessClient failing = new DisklessClient() {
            @Override
            public void setRoot(String root) {
                throw new UnsupportedOperationException("read-only root");
            }

            @Override
            public void setSwap(String swap) {
                called.add(swap);
            }
        };
        assertThrows(UnsupportedOperationException.class,
                () -> BridgeProbe.recordToClient(recordTexts("root", "/r", "swap", "/s"),
                        new int[2], failing, new int[4]));
        assertEquals(List.of(), called, "no setter runs after the one that threw");
        assertThrows(UnsupportedOperationException.class,
                () -> BridgeProbe.throughInternal(ClientFields.filled(new DisklessClient()),
                        failing, null));
        assertEquals(List.of(), called);
    }
}
