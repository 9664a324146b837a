package com.kel.wbem.tembrelprovider.osserver;

import com.kel.wbem.utility.log.LogUtil;

import java.text.MessageFormat;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.MissingResourceException;
import java.util.ResourceBundle;

/**
 * The messages of one native operation. The library resets the log and then adds every message
 * of the operation, newest first; the texts come from the message catalogue.
 */
public class OsServerLog {
    /** Base name of the message catalogue, a properties file beside this class. */
    public static final String CATALOGUE = "com.kel.wbem.tembrelprovider.osserver.rkoss_messages";

    /** One coded message with its argument strings. */
    public static final class Entry {
        private final int code;
        private final int severity;
        private final int type;
        private final String[] args;

        public Entry(int code, int severity, int type, String[] args) {
            this.code = code;
            this.severity = severity;
            this.type = type;
            this.args = args == null ? new String[0] : args.clone();
        }

        public int getCode() {
            return code;
        }

        /** One of LogUtil.INFO, WARNING, ERROR. */
        public int getSeverity() {
            return severity;
        }

        /** One of LogUtil.APPLICATION_LOG, SYSTEM_LOG, SECURITY_LOG. */
        public int getType() {
            return type;
        }

        public String[] getArgs() {
            return args.clone();
        }

        /** The catalogue's text for the code with the arguments in place. */
        public String getText() {
            return OsServerLog.format(code, args);
        }

        @Override
        public String toString() {
            return LogUtil.severityName(severity) + " " + code + " (" + LogUtil.logName(type)
                    + "): " + getText();
        }
    }

    private final List<Entry> entries = new ArrayList<>();

    /** Forgets every message; the library calls this before it adds an operation's messages. */
    public synchronized void reset() {
        entries.clear();
    }

    /** Adds one message at the end. */
    public synchronized void addEntry(int code, int severity, int type, String[] args) {
        entries.add(new Entry(code, severity, type, args));
    }

    /** The messages in the order they were added (for an operation: newest first). */
    public synchronized List<Entry> getEntries() {
        return Collections.unmodifiableList(new ArrayList<>(entries));
    }

    public synchronized int size() {
        return entries.size();
    }

    public synchronized boolean isEmpty() {
        return entries.isEmpty();
    }

    /** True when some message is an error. */
    public synchronized boolean hasErrors() {
        for (Entry e : entries) {
            if (e.getSeverity() == LogUtil.ERROR) return true;
        }
        return false;
    }

    /** Every message on a line of its own, in the order they were added. */
    public synchronized String render() {
        StringBuilder text = new StringBuilder();
        for (Entry e : entries) text.append(e).append('\n');
        return text.toString();
    }

    @Override
    public String toString() {
        return render();
    }

    /**
     * The catalogue's text for a code with its arguments in place. A code the catalogue does not
     * know is shown with its arguments, so that nothing the library said is lost.
     */
    public static String format(int code, String... args) {
        String[] values = args == null ? new String[0] : args;
        String pattern = pattern(code);
        if (pattern != null) {
            try {
                return new MessageFormat(pattern, Locale.ROOT).format(values);
            } catch (IllegalArgumentException badPattern) {
                // Falls through to the plain form below.
            }
        }
        return "message " + code + (values.length == 0 ? "" : ": " + String.join(", ", values));
    }

    private static String pattern(int code) {
        try {
            return ResourceBundle.getBundle(CATALOGUE).getString(Integer.toString(code));
        } catch (MissingResourceException unknown) {
            return null;
        }
    }
}
