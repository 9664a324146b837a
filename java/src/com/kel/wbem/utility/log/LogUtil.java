package com.kel.wbem.utility.log;

/**
 * Severity and log type numbers of the provider's log. The native library reads these six
 * constants once per process and sends every message with them.
 */
public final class LogUtil {
    /** Messages about the provider's own work. */
    public static final int APPLICATION_LOG = 0;
    /** Messages about the server system. */
    public static final int SYSTEM_LOG = 1;
    /** Messages about security. */
    public static final int SECURITY_LOG = 2;

    public static final int INFO = 0;
    public static final int WARNING = 1;
    public static final int ERROR = 2;

    private LogUtil() {}

    /** "information", "warning" or "error"; a number of neither kind is shown as it is. */
    public static String severityName(int severity) {
        switch (severity) {
            case INFO:
                return "information";
            case WARNING:
                return "warning";
            case ERROR:
                return "error";
            default:
                return "severity " + severity;
        }
    }

    /** "application", "system" or "security"; another number is shown as it is. */
    public static String logName(int type) {
        switch (type) {
            case APPLICATION_LOG:
                return "application";
            case SYSTEM_LOG:
                return "system";
            case SECURITY_LOG:
                return "security";
            default:
                return "log " + type;
        }
    }
}
