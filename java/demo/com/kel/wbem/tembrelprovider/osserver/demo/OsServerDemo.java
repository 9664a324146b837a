package com.kel.wbem.tembrelprovider.osserver.demo;

import com.kel.wbem.tembrelprovider.osserver.OsServerLog;
import com.kel.wbem.tembrelprovider.osserver.OsServerNative;
import com.kel.wbem.tembrelprovider.osserver.OsService;
import java.util.Vector;

/**
 * Calls the native library the way the provider does. The argument "list" lists the OS services
 * this server can serve to diskless clients; an argument HOST=ADDRESS (or HOST alone, for a
 * client without an address) asks which server interface faces that client. Prints every result
 * and the rendered log of each call, in the order of the arguments.
 */
public final class OsServerDemo {
    private OsServerDemo() {}

    public static void main(String[] args) {
        int failures = 0;
        for (String arg : args) {
            if (arg.equals("list")) {
                failures += list();
            } else {
                int eq = arg.indexOf('=');
                bestInterface(eq < 0 ? arg : arg.substring(0, eq),
                        eq < 0 ? null : arg.substring(eq + 1));
            }
        }
        System.exit(failures == 0 ? 0 : 1);
    }

    private static int list() {
        System.out.println("== OS services (oss_list_native)");
        Vector<OsService> services = new Vector<>();
        OsServerLog log = new OsServerLog();
        int result = OsServerNative.oss_list_native(services, log);
        System.out.println("result " + result + ": " + services.size() + " OS service(s)");
        for (OsService s : services) {
            System.out.println("  " + s.getPlatform());
            System.out.println("      supported platforms: " + shown(s.getSupportedPlatforms()));
            System.out.println("      locales:             " + shown(s.getLocales()));
            System.out.println("      clusters:            " + shown(s.getClusters()));
        }
        printLog(log);
        System.out.println();
        return result == 0 ? 0 : 1;
    }

    private static void bestInterface(String host, String address) {
        System.out.println("== Server interface facing client " + host
                + (address == null ? " (no address given)" : " at " + address)
                + " (dc_get_best_net_if_native)");
        OsServerLog log = new OsServerLog();
        String name = OsServerNative.dc_get_best_net_if_native(null, address, host, log);
        System.out.println("result: " + (name == null ? "null" : name));
        printLog(log);
        System.out.println();
    }

    private static String shown(String value) {
        return value == null ? "(not set)" : value;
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
