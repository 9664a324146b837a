package com.kel.wbem.tembrelprovider.osserver;

import java.util.LinkedHashMap;
import java.util.Map;

/** The fields of a DisklessClient as its getters give them, for comparing clients. */
final class ClientFields {
    private ClientFields() {}

    /** Every getter's value by field name, in the class's order. */
    static Map<String, Object> of(DisklessClient c) {
        Map<String, Object> f = new LinkedHashMap<>();
        f.put("hostName", c.getHostName());
        f.put("netmask", c.getNetmask());
        f.put("securityPolicy", c.getSecurityPolicy());
        f.put("terminal", c.getTerminal());
        f.put("locale", c.getLocale());
        f.put("password", c.getPassword());
        f.put("ipAddress", c.getIpAddress());
        f.put("ethernetAddress", c.getEthernetAddress());
        f.put("os", c.getOs());
        f.put("fileServer", c.getFileServer());
        f.put("root", c.getRoot());
        f.put("swap", c.getSwap());
        f.put("nameServerIpAddress", c.getNameServerIpAddress());
        f.put("dump", c.getDump());
        f.put("timeZone", c.getTimeZone());
        f.put("nameService", c.getNameService());
        f.put("nameServer", c.getNameServer());
        f.put("domain", c.getDomain());
        f.put("sysidcfg", c.getSysidcfgAsString());
        f.put("swapSize", c.getSwapSize());
        f.put("dumpSize", c.getDumpSize());
        return f;
    }

    /** A client with every field set to a value of its own. */
    static <C extends DisklessClient> C filled(C c) {
        c.setHostName("client1");
        c.setNetmask("255.255.255.0");
        c.setSecurityPolicy("NONE");
        c.setTerminal("vt100");
        c.setLocale("de");
        c.setPassword("secret");
        c.setIpAddress("10.0.0.11");
        c.setEthernetAddress("8:0:20:1:2:3");
        c.setOs("sparc.kel4u.Tembrel_10");
        c.setFileServer("osserver");
        c.setRoot("server1:/export/root/client1");
        c.setSwap("server1:/export/swap/client1");
        c.setNameServerIpAddress("10.0.0.2");
        c.setDump("/export/dump/client1");
        c.setTimeZone("US/Pacific");
        c.setNameService("DNS");
        c.setNameServer("ns1");
        c.setDomain("example.com");
        c.setSysidcfg("name_service=NONE\n");
        c.setSwapSize(64);
        c.setDumpSize(32);
        return c;
    }
}
