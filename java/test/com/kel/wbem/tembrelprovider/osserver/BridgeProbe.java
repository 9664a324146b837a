package com.kel.wbem.tembrelprovider.osserver;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;

/** Builds logs and records in native code and hands them to the library's bridge. */
final class BridgeProbe {
    static {
        System.loadLibrary("rkossprobe");
    }

    /** One message as the library logs it: its code, severity, type and argument bytes. */
    static final class Message {
        final int code;
        final int severity;
        final int type;
        final byte[][] args;

        Message(int code, int severity, int type, byte[]... args) {
            this.code = code;
            this.severity = severity;
            this.type = type;
            this.args = args;
        }
    }

    static final int SEVERITY_ERROR = 1;
    static final int SEVERITY_INFO = 2;
    static final int SEVERITY_WARNING = 3;
    static final int LOG_APPLICATION = 1;
    static final int LOG_SYSTEM = 2;
    static final int LOG_SECURITY = 3;
    static final int UNSET = -1;

    static byte[] text(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    static Message info(int code, String... args) {
        byte[][] bytes = new byte[args.length][];
        for (int i = 0; i < args.length; i++) bytes[i] = text(args[i]);
        return new Message(code, SEVERITY_INFO, LOG_APPLICATION, bytes);
    }

    /** The result of one transfer and the codes it logged about itself. */
    static final class Outcome {
        final int result;
        final List<Integer> ownCodes = new ArrayList<>();

        Outcome(int result, int[] own) {
            this.result = result;
            for (int c : own) {
                if (c != 0) ownCodes.add(c);
            }
        }
    }

    /** Logs the messages oldest first, sets the log's severity and transfers it. */
    static Outcome transfer(int logSeverity, OsServerLog log, Message... oldestFirst) {
        int n = oldestFirst.length;
        int[] codes = new int[n];
        int[] severities = new int[n];
        int[] types = new int[n];
        byte[][][] args = new byte[n][][];
        for (int i = 0; i < n; i++) {
            codes[i] = oldestFirst[i].code;
            severities[i] = oldestFirst[i].severity;
            types[i] = oldestFirst[i].type;
            args[i] = oldestFirst[i].args;
        }
        int[] own = new int[8];
        int result = transfer(logSeverity, codes, severities, types, args, log, own);
        return new Outcome(result, own);
    }

    private static native int transfer(int logSeverity, int[] codes, int[] severities, int[] types,
            byte[][][] args, OsServerLog log, int[] ownCodes);

    /**
     * Reads {@code in} into a record and writes the record into {@code out} (when not null), with
     * {@code host} as the server's own name: 0, 1 when reading failed, 2 when writing did.
     */
    static native int roundTrip(OsService in, OsService out, String host, int[] ownCodes);

    /** Reads each service into a record (null: no records) and adds the records to the vector. */
    static native int toVector(OsService[] services, Vector<?> vector, int[] ownCodes);

    /** Writes a service record whose media path is the bytes into {@code out}. */
    static native int serviceToObject(byte[] mediaPath, OsService out, int[] ownCodes);

    /**
     * Reads the client into a request record: its texts in record order (see
     * DisklessClientConversionTest.RECORD_FIELDS) and its swap and dump sizes.
     */
    static native int clientToRecord(DisklessClient in, String[] texts, int[] sizes,
            int[] ownCodes);

    /** Writes a request record made of the texts' bytes (null: a null text) into the client. */
    static native int recordToClient(byte[][] texts, int[] sizes, DisklessClient out,
            int[] ownCodes);

    /**
     * Reads {@code in} into a request record, converts it into an internal client record and
     * back, and writes it into {@code out}: 0, 1 when reading failed, 2 when writing did.
     */
    static native int throughInternal(DisklessClient in, DisklessClient out, int[] ownCodes);

    /** The Java string the library makes from the native bytes. */
    static native String fromNative(byte[] bytes);

    private BridgeProbe() {}
}
