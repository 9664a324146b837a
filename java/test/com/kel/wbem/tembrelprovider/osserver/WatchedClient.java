package com.kel.wbem.tembrelprovider.osserver;

import java.util.ArrayList;
import java.util.List;

/**
 * A DisklessClient that notes every setter called on it once it is watched, so that a test can
 * tell which fields the library wrote, even with the value they already had.
 */
class WatchedClient extends DisklessClient {
    private boolean watching;
    private final List<String> calls = new ArrayList<>();

    /** Notes the setters called from now on. */
    WatchedClient watch() {
        watching = true;
        return this;
    }

    /** The setters called since watch(), in order. */
    List<String> setterCalls() {
        return new ArrayList<>(calls);
    }

    private void record(String setter) {
        if (watching) calls.add(setter);
    }

    @Override
    public void setHostName(String hostName) {
        record("setHostName");
        super.setHostName(hostName);
    }

    @Override
    public void setNetmask(String netmask) {
        record("setNetmask");
        super.setNetmask(netmask);
    }

    @Override
    public void setSecurityPolicy(String securityPolicy) {
        record("setSecurityPolicy");
        super.setSecurityPolicy(securityPolicy);
    }

    @Override
    public void setTerminal(String terminal) {
        record("setTerminal");
        super.setTerminal(terminal);
    }

    @Override
    public void setLocale(String locale) {
        record("setLocale");
        super.setLocale(locale);
    }

    @Override
    public void setPassword(String password) {
        record("setPassword");
        super.setPassword(password);
    }

    @Override
    public void setIpAddress(String ipAddress) {
        record("setIpAddress");
        super.setIpAddress(ipAddress);
    }

    @Override
    public void setEthernetAddress(String ethernetAddress) {
        record("setEthernetAddress");
        super.setEthernetAddress(ethernetAddress);
    }

    @Override
    public void setOs(String os) {
        record("setOs");
        super.setOs(os);
    }

    @Override
    public void setFileServer(String fileServer) {
        record("setFileServer");
        super.setFileServer(fileServer);
    }

    @Override
    public void setRoot(String root) {
        record("setRoot");
        super.setRoot(root);
    }

    @Override
    public void setSwap(String swap) {
        record("setSwap");
        super.setSwap(swap);
    }

    @Override
    public void setNameServerIpAddress(String nameServerIpAddress) {
        record("setNameServerIpAddress");
        super.setNameServerIpAddress(nameServerIpAddress);
    }

    @Override
    public void setDump(String dump) {
        record("setDump");
        super.setDump(dump);
    }

    @Override
    public void setTimeZone(String timeZone) {
        record("setTimeZone");
        super.setTimeZone(timeZone);
    }

    @Override
    public void setNameService(String nameService) {
        record("setNameService");
        super.setNameService(nameService);
    }

    @Override
    public void setNameServer(String nameServer) {
        record("setNameServer");
        super.setNameServer(nameServer);
    }

    @Override
    public void setDomain(String domain) {
        record("setDomain");
        super.setDomain(domain);
    }

    @Override
    public void setSysidcfg(String sysidcfg) {
        record("setSysidcfg");
        super.setSysidcfg(sysidcfg);
    }

    @Override
    public void setSwapSize(int swapSize) {
        record("setSwapSize");
        super.setSwapSize(swapSize);
    }

    @Override
    public void setDumpSize(int dumpSize) {
        record("setDumpSize");
        super.setDumpSize(dumpSize);
    }
}
