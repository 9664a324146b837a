package com.kel.wbem.tembrelprovider.osserver.demo;

import com.kel.wbem.tembrelprovider.osserver.OsServerLog;
import com.kel.wbem.tembrelprovider.osserver.OsServerNative;
import com.kel.wbem.tembrelprovider.osserver.OsService;
import java.util.Vector;

/**
 * Calls the native library the way the provider does: lists the OS services this server can
 * serve to diskless clients, then asks which server interface faces each client given as
 * HOST=ADDRESS on the command line. Prints every result and the rendered log of each call.
 */
public final class OsServerDemo {
    private OsServerDemo() {}

    public static void main(String[] args) {
        int failures = 0;

        System.out.println("== OS services (oss_list_native)");
        Vector<OsService> services = new Vector<>();
        OsServerLog log = new OsServerLog();
        int result = OsServerNative.oss_list_native(services, log);
        System.out.println("result: " + result + ", " + services.size() + " OS service(s)");
        for (OsService s : services) {
            System.out.println("  platform:            " + s.getPlatform());
            System.out.println("  supported platforms: " + s.getSupportedPlatforms());
            System.out.println("  locales:             " + s.getLocales());
            System.out.println("  clusters:            " + s.getClusters());
            System.out.println("  media path:          " + s.getMediaPath());
        }
        printLog(log);
        if (result != 0) failures++;

        for (String client : args) {
            int eq = client.indexOf('=');
            String host = eq < 0 ? client : client.substring(0, eq);
            String address = eq < 0 ? null : client.substring(eq + 1);
            System.out.println();
            System.out.println("== Server interface for client " + host + " (" + address
                    + ") (dc_get_best_net_if_native)");
            OsServerLog netLog = new OsServerLog();
            String name = OsServerNative.dc_get_best_net_if_native(null, address, host, netLog);
            System.out.println("result: " + (name == null ? "null" : name));
            printLog(netLog);
        }
        System.exit(failures == 0 ? 0 : 1);
    }

    private static void printLog(OsServerLog log) {
        if (log.isEmpty()) {
            System.out.println("log: (no messages)");
            return;
        }
        System.out.println("log:");
        for (OsServerLog.Entry e : log.getEntries()) System.out.println("  " + e);
    }
}
