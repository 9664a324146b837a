package com.kel.wbem.tembrelprovider.osserver;

import java.util.Vector;

/**
 * The native half of the OS server provider, implemented by librkoss. Every method runs one
 * operation as the calling process, writes results back into the objects it was given, and
 * copies the operation's messages into the log: on failure the newest message is an error.
 * The library serialises the calls.
 *
 * <p>The library is loaded from the file named by the system property {@code rkoss.library}
 * when it is set, else as "rkoss" from {@code java.library.path}.
 */
public final class OsServerNative {
    /** System property naming the library file to load instead of searching for it. */
    public static final String LIBRARY_PROPERTY = "rkoss.library";

    static {
        String file = System.getProperty(LIBRARY_PROPERTY);
        if (file != null && !file.isEmpty()) {
            System.load(file);
        } else {
            System.loadLibrary("rkoss");
        }
    }

    private OsServerNative() {}

    /** Adds a diskless client; the values the library settled on are written back. 0 or 1. */
    public static native int dc_add_native(DisklessClient client, OsServerLog log);

    /** Deletes a diskless client and everything made for it. 0 or 1. */
    public static native int dc_delete_native(DisklessClient client, OsServerLog log);

    /** Changes a diskless client's settings (its time zone). 0 or 1. */
    public static native int dc_modify_native(DisklessClient client, OsServerLog log);

    /** Installs an OS service from its medium; the defaults it used are written back. 0 or 1. */
    public static native int oss_add_native(OsService service, OsServerLog log);

    /** Deletes an OS service that no client uses. 0 or 1. */
    public static native int oss_delete_native(OsService service, OsServerLog log);

    /**
     * Adds one OsService per installed OS service that can serve diskless clients. 0 or 1; no
     * installed service is a success with a notice in the log.
     */
    public static native int oss_list_native(Vector<OsService> services, OsServerLog log);

    /**
     * The server's host name on the network of the client with the given address. With a null
     * address or client host name this is the server name itself (the server's own host name
     * when that is null too). Null on failure, with the reason in the log.
     */
    public static native String dc_get_best_net_if_native(
            String serverName, String clientAddress, String clientHostName, OsServerLog log);
}
