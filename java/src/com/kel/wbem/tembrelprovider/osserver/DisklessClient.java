package com.kel.wbem.tembrelprovider.osserver;

/**
 * A diskless client: its identity, the OS service it runs, where its root, swap and dump areas
 * live on the server, and its system identification settings. A text that is null was not given.
 */
public class DisklessClient {
    private String hostName;
    private String netmask;
    private String securityPolicy;
    private String terminal;
    private String locale;
    private String password;
    private String ipAddress;
    private String ethernetAddress;
    private String os;
    private String fileServer;
    private String root;
    private String swap;
    private String nameServerIpAddress;
    private String dump;
    private String timeZone;
    private String nameService;
    private String nameServer;
    private String domain;
    private String sysidcfg;
    private int swapSize;
    private int dumpSize;

    public DisklessClient() {}

    /** The client's host name. */
    public String getHostName() {
        return hostName;
    }

    public void setHostName(String hostName) {
        this.hostName = hostName;
    }

    /** The netmask of the client's network. */
    public String getNetmask() {
        return netmask;
    }

    public void setNetmask(String netmask) {
        this.netmask = netmask;
    }

    /** The security policy. */
    public String getSecurityPolicy() {
        return securityPolicy;
    }

    public void setSecurityPolicy(String securityPolicy) {
        this.securityPolicy = securityPolicy;
    }

    /** The terminal type. */
    public String getTerminal() {
        return terminal;
    }

    public void setTerminal(String terminal) {
        this.terminal = terminal;
    }

    /** The system locale. */
    public String getLocale() {
        return locale;
    }

    public void setLocale(String locale) {
        this.locale = locale;
    }

    /** The root password. */
    public String getPassword() {
        return password;
    }

    public void setPassword(String password) {
        this.password = password;
    }

    /** The client's address. */
    public String getIpAddress() {
        return ipAddress;
    }

    public void setIpAddress(String ipAddress) {
        this.ipAddress = ipAddress;
    }

    /** The client's Ethernet address. */
    public String getEthernetAddress() {
        return ethernetAddress;
    }

    public void setEthernetAddress(String ethernetAddress) {
        this.ethernetAddress = ethernetAddress;
    }

    /** The OS service as a platform spec (sparc.kel4u.Tembrel_10). */
    public String getOs() {
        return os;
    }

    public void setOs(String os) {
        this.os = os;
    }

    /** The server that keeps the client's areas. */
    public String getFileServer() {
        return fileServer;
    }

    public void setFileServer(String fileServer) {
        this.fileServer = fileServer;
    }

    /** The root area: a path, or a host, a colon and a path. */
    public String getRoot() {
        return root;
    }

    public void setRoot(String root) {
        this.root = root;
    }

    /** The swap file: a path, or a host, a colon and a path. */
    public String getSwap() {
        return swap;
    }

    public void setSwap(String swap) {
        this.swap = swap;
    }

    /** The name server's address. */
    public String getNameServerIpAddress() {
        return nameServerIpAddress;
    }

    public void setNameServerIpAddress(String nameServerIpAddress) {
        this.nameServerIpAddress = nameServerIpAddress;
    }

    /** The dump file: a path, or a host, a colon and a path. */
    public String getDump() {
        return dump;
    }

    public void setDump(String dump) {
        this.dump = dump;
    }

    /** The time zone. */
    public String getTimeZone() {
        return timeZone;
    }

    public void setTimeZone(String timeZone) {
        this.timeZone = timeZone;
    }

    /** The name service. */
    public String getNameService() {
        return nameService;
    }

    public void setNameService(String nameService) {
        this.nameService = nameService;
    }

    /** The name server's host name. */
    public String getNameServer() {
        return nameServer;
    }

    public void setNameServer(String nameServer) {
        this.nameServer = nameServer;
    }

    /** The name service domain. */
    public String getDomain() {
        return domain;
    }

    public void setDomain(String domain) {
        this.domain = domain;
    }

    /** The complete system identification text the client gets, as the caller wrote it. */
    public String getSysidcfgAsString() {
        return sysidcfg;
    }

    public void setSysidcfg(String sysidcfg) {
        this.sysidcfg = sysidcfg;
    }

    /** The swap file's size in megabytes; 0 for the default. */
    public int getSwapSize() {
        return swapSize;
    }

    public void setSwapSize(int swapSize) {
        this.swapSize = swapSize;
    }

    /** The dump file's size in megabytes; 0 for the default. */
    public int getDumpSize() {
        return dumpSize;
    }

    public void setDumpSize(int dumpSize) {
        this.dumpSize = dumpSize;
    }
}
