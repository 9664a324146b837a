package com.kel.wbem.tembrelprovider.osserver;

/**
 * An OS service: an installed operating-system image that the server offers to diskless clients.
 * Lists are comma-separated texts; a field that is null was not given.
 */
public class OsService {
    private String platform;
    private String mediaPath;
    private String clusters;
    private String locales;
    private String supportedPlatforms;

    public OsService() {}

    /** The platform spec: ISA, ".", platform, ".", OS name, "_", version (sparc.kel4u.Tembrel_10). */
    public String getPlatform() {
        return platform;
    }

    public void setPlatform(String platform) {
        this.platform = platform;
    }

    /** The install medium: a path on this server, or a host, a colon and a path. */
    public String getMediaPath() {
        return mediaPath;
    }

    public void setMediaPath(String mediaPath) {
        this.mediaPath = mediaPath;
    }

    /** The metaclusters (software groups), comma-separated. */
    public String getClusters() {
        return clusters;
    }

    public void setClusters(String clusters) {
        this.clusters = clusters;
    }

    /** The locales, comma-separated. */
    public String getLocales() {
        return locales;
    }

    public void setLocales(String locales) {
        this.locales = locales;
    }

    /** The platforms the service supports, comma-separated. */
    public String getSupportedPlatforms() {
        return supportedPlatforms;
    }

    public void setSupportedPlatforms(String supportedPlatforms) {
        this.supportedPlatforms = supportedPlatforms;
    }

    @Override
    public String toString() {
        StringBuilder text = new StringBuilder(String.valueOf(platform));
        if (supportedPlatforms != null) text.append(" platforms=").append(supportedPlatforms);
        if (locales != null) text.append(" locales=").append(locales);
        if (clusters != null) text.append(" clusters=").append(clusters);
        if (mediaPath != null) text.append(" media=").append(mediaPath);
        return text.toString();
    }
}
