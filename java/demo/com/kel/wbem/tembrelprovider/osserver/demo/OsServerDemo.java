package com.kel.wbem.tembrelprovider.osserver.demo;

import com.kel.wbem.tembrelprovider.osserver.DisklessClient;
import com.kel.wbem.tembrelprovider.osserver.OsServerLog;
import com.kel.wbem.tembrelprovider.osserver.OsServerNative;
import com.kel.wbem.tembrelprovider.osserver.OsService;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Vector;

/**
 * Calls the native library the way the provider does. The argument "list" lists the OS services
 * this server can serve to diskless clients; an argument HOST=ADDRESS (or HOST alone, for a
 * client without an address) asks which server interface faces that client; an argument
 * modify:HOST:ZONE changes the time zone of the diskless client HOST (whose root is the standard
 * one, /export/root/HOST) and shows the TZ line of its init defaults afterwards;
 * add:HOST,ADDRESS,ETHERNET,SPEC adds the diskless client and shows what the library settled on;
 * delete-client:HOST:ADDRESS deletes that client; delete-service:SPEC deletes the OS service of
 * the platform spec (ISA.all.OS_VERSION) for all its platforms; install:SPEC;MEDIA;LOCALES;CLUSTERS
 * installs an OS service with its clone area from MEDIA ([host:]path; the lists comma-separated,
 * any of the three may be empty) and shows the request as the library completed it. Prints every
 * result and the rendered log of each call, in the order of the arguments.
 */
public final class OsServerDemo {
    private OsServerDemo() {}

    public static void main(String[] args) {
        int failures = 0;
        for (String arg : args) {
            if (arg.equals("list")) {
                failures += list();
            } else if (arg.startsWith("add:")) {
                failures += add(arg.substring(4).split(",", 4));
            } else if (arg.startsWith("install:")) {
                failures += install(arg.substring(8).split(";", 4));
            } else if (arg.startsWith("delete-service:")) {
                deleteService(arg.substring("delete-service:".length()));
            } else if (arg.startsWith("delete-client:")) {
                String[] parts = arg.split(":", 3);
                deleteClient(parts[1], parts.length > 2 ? parts[2] : null);
            } else if (arg.startsWith("modify:")) {
                String[] parts = arg.split(":", 3);
                modify(parts[1], parts.length > 2 ? parts[2] : null);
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

    private static void modify(String host, String zone) {
        System.out.println("== Time zone of client " + host + " set to " + shown(zone)
                + " (dc_modify_native)");
        DisklessClient client = new DisklessClient();
        client.setHostName(host);
        client.setTimeZone(zone);
        OsServerLog log = new OsServerLog();
        int result = OsServerNative.dc_modify_native(client, log);
        System.out.println("result " + result);
        printLog(log);
        // The library writes nothing back: the request still has no root of its own.
        System.out.println("request's root afterwards: " + shown(client.getRoot()));
        Path init = Path.of("/export/root", host, "etc/default/init");
        try {
            for (String line : Files.readAllLines(init, StandardCharsets.ISO_8859_1)) {
                if (line.startsWith("TZ")) System.out.println(init + ": " + line);
            }
        } catch (IOException unreadable) {
            System.out.println(init + ": cannot be read (" + unreadable + ")");
        }
        System.out.println();
    }

    private static int add(String[] fields) {
        System.out.println("== Diskless client " + fields[0] + " added (dc_add_native)");
        DisklessClient client = new DisklessClient();
        client.setHostName(fields[0]);
        client.setIpAddress(fields[1]);
        client.setEthernetAddress(fields[2]);
        client.setOs(fields[3]);
        client.setPassword("demo-password");
        client.setTimeZone("US/Eastern");
        OsServerLog log = new OsServerLog();
        int result = OsServerNative.dc_add_native(client, log);
        System.out.println("result " + result);
        printLog(log);
        System.out.println("written back: root " + shown(client.getRoot()) + ", swap "
                + shown(client.getSwap()) + " (" + client.getSwapSize() + " MB), dump "
                + shown(client.getDump()) + ", file server " + shown(client.getFileServer()));
        System.out.println("              time zone " + shown(client.getTimeZone()) + ", locale "
                + shown(client.getLocale()) + ", terminal " + shown(client.getTerminal())
                + ", name service " + shown(client.getNameService()) + ", netmask "
                + shown(client.getNetmask()));
        System.out.println("              password (encrypted) " + shown(client.getPassword()));
        System.out.println();
        return result == 0 ? 0 : 1;
    }

    private static int install(String[] fields) {
        System.out.println("== OS service " + fields[0] + " installed from "
                + (fields.length > 1 && !fields[1].isEmpty() ? fields[1] : "the default medium")
                + " (oss_add_native)");
        OsService service = new OsService();
        service.setPlatform(fields[0]);
        service.setMediaPath(field(fields, 1));
        service.setLocales(field(fields, 2));
        service.setClusters(field(fields, 3));
        OsServerLog log = new OsServerLog();
        int result = OsServerNative.oss_add_native(service, log);
        System.out.println("result " + result);
        printLog(log);
        System.out.println("written back: medium " + shown(service.getMediaPath()) + ", locales "
                + shown(service.getLocales()) + ", clusters " + shown(service.getClusters()));
        System.out.println();
        return result == 0 ? 0 : 1;
    }

    private static String field(String[] fields, int i) {
        return i < fields.length && !fields[i].isEmpty() ? fields[i] : null;
    }

    private static void deleteService(String spec) {
        System.out.println("== OS service " + spec + " deleted (oss_delete_native)");
        OsService service = new OsService();
        service.setPlatform(spec);
        OsServerLog log = new OsServerLog();
        int result = OsServerNative.oss_delete_native(service, log);
        System.out.println("result " + result);
        printLog(log);
        System.out.println();
    }

    private static void deleteClient(String host, String address) {
        System.out.println("== Client " + host + " deleted (dc_delete_native)");
        DisklessClient client = new DisklessClient();
        client.setHostName(host);
        client.setIpAddress(address);
        // Delete removes exactly the areas it is given: the root and swap the add settled on.
        client.setRoot("/export/root/" + host);
        client.setSwap("/export/swap/" + host);
        OsServerLog log = new OsServerLog();
        int result = OsServerNative.dc_delete_native(client, log);
        System.out.println("result " + result);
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
