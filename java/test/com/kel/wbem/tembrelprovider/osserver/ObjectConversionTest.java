package com.kel.wbem.tembrelprovider.osserver;

import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Vector;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** OsService objects read into records and written back, and strings made from native text. */
class ObjectConversionTest {
    static OsService service(String platform, String media, String clusters, String locales,
            String supported) {
        OsService s = new OsService();
        s.setPlatform(platform);
        s.setMediaPath(media);
        s.setClusters(clusters);
        s.setLocales(locales);
        s.setSupportedPlatforms(supported);
        return s;
    }

    static String[] fields(OsService s) {
        return new String[] {s.getPlatform(), s.getMediaPath(), s.getClusters(), s.getLocales(),
            s.getSupportedPlatforms()};
    }

    static OsService kept() {
        return service("kept", "kept", "kept", "kept", "kept");
    }

    // A text the server keeps in its 8-bit character set (e9 is an e with an acute accent in
    // ISO-8859-1) is no modified UTF-8: it reaches Java decoded, never as bytes NewStringUTF
    // would misread.
    @Test
    void serverTextThatIsNoUtf8ReachesJavaDecoded() {
        byte[] bytes = {'/', 'm', 'e', 'd', (byte) 0xE9, 'a'};
        OsService out = kept();
        int[] own = new int[4];
        assertEquals(0, BridgeProbe.serviceToObject(bytes, out, own));
        assertEquals(new String(bytes, Charset.defaultCharset()), out.getMediaPath());
        assertArrayEquals(new int[4], own, "nothing logged");
    }

    // A Java text that would not come back unchanged is refused, naming no text.
    @ParameterizedTest
    @CsvSource({"lone high surrogate, 0", "lone low surrogate, 1", "pair, 2", "NUL, 3"})
    void javaTextThatDoesNotConvertBothWaysIsRefused(String name, int which) {
        String[] texts = {"/cdrom/t\uD800", "/cdrom/t\uDC00x", "/cdrom/t\uD83D\uDE00", "/cdrom/t\u0000"};
        int[] own = new int[4];
        assertEquals(1, BridgeProbe.roundTrip(
                service("sparc.kel4u.Tembrel_10", texts[which], null, null, null), kept(),
                "osserver", own), name);
        assertEquals(11202, own[0], name);
    }

    @Test
    void everyFieldSurvivesTheWayThroughARecord() {
        OsService in = service("sparc.kel4u.Tembrel_10", "mediahost:/cdrom/t10",
                "KELWCXall,KELWCXreq", "de,fr", "kel4u,kel4v");
        OsService out = kept();
        int[] own = new int[4];
        assertEquals(0, BridgeProbe.roundTrip(in, out, "osserver", own));
        assertArrayEquals(fields(in), fields(out));
        assertArrayEquals(new int[4], own, "nothing logged");
    }

    // A medium on the server itself is given by its path alone; on another host by host:path.
    @ParameterizedTest
    @CsvSource({
        "osserver:/cdrom/t10, osserver, /cdrom/t10",
        "other:/cdrom/t10,    osserver, other:/cdrom/t10",
        "/cdrom/t10,          osserver, /cdrom/t10",
        "osserver:/cdrom/t10, ,         osserver:/cdrom/t10",
    })
    void mediaPathNamesItsHostOnlyWhenItIsAnother(String given, String host, String written) {
        OsService out = kept();
        assertEquals(0, BridgeProbe.roundTrip(
                service("sparc.kel4u.Tembrel_10", given, null, null, null), out, host, null));
        assertEquals(written, out.getMediaPath());
    }

    @Test
    void fieldsTheRecordLacksKeepTheirJavaValues() {
        // Null and empty fields set nothing in the record; an unfinished platform spec has no
        // text to send. None of these setters is called.
        OsService out = kept();
        assertEquals(0, BridgeProbe.roundTrip(
                service(null, null, null, null, null), out, "osserver", null));
        assertArrayEquals(fields(kept()), fields(out));
        out = kept();
        assertEquals(0, BridgeProbe.roundTrip(
                service("sparc.kel4u", "", "", "", ""), out, "osserver", null));
        assertArrayEquals(fields(kept()), fields(out));
    }

    @Test
    void recordsBecomeNewObjectsInTheirOrder() {
        OsService[] in = {
            service("sparc.kel4u.Tembrel_10", null, "KELWCXall", "de", "kel4u,kel4v"),
            service("sparc.kel4v.Tembrel_10", null, null, null, null),
            service("i386.i86pc.Tembrel_9", "/cdrom", null, "fr", "i86pc"),
        };
        Vector<Object> vector = new Vector<>();
        assertEquals(0, BridgeProbe.toVector(in, vector, null));
        assertEquals(3, vector.size());
        for (int i = 0; i < 3; i++) {
            OsService made = (OsService) vector.get(i);
            assertNotSame(in[i], made);
            assertArrayEquals(fields(in[i]), fields(made));
        }
        Vector<Object> none = new Vector<>();
        assertEquals(0, BridgeProbe.toVector(null, none, null));
        assertTrue(none.isEmpty());
    }

    @Test
    void getterThatThrowsEndsTheReadingWithTheExceptionAndNoMessage() {
        OsService failing = new OsService() {
            @Override
            public String getClusters() {
                throw new IllegalStateException("clusters unavailable");
            }
        };
        failing.setPlatform("sparc.kel4u.Tembrel_10");
        assertThrows(IllegalStateException.class,
                () -> BridgeProbe.roundTrip(failing, kept(), "osserver", new int[4]));
    }

    @Test
    void nativeTextIsDecodedWithTheDefaultCharacterSet() {
        assumeTrue(Charset.defaultCharset().equals(StandardCharsets.ISO_8859_1),
                "needs -Dfile.encoding=ISO-8859-1");
        assertEquals("osserver-\u00e9", BridgeProbe.fromNative(
                new byte[] {'o', 's', 's', 'e', 'r', 'v', 'e', 'r', '-', (byte) 0xE9}));
        assertEquals("", BridgeProbe.fromNative(new byte[0]));
        assertNull(BridgeProbe.fromNative(null));
    }
}
