// inetconv: brings the services of inetd.conf under the service manager.
// Here inetd itself serves inetd.conf, so converting a service writes its
// manifest (the record that it was converted) and importing it tells the
// running inetd to read its configuration again.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform_paths.h"
#include "proc_table.h"
#include "table_file.h"
#include "text.h"

using namespace testbed::platform;

namespace {

constexpr const char* kManifestDir = "/var/svc/manifest/network";

// Status 2 marks a wrong command line; failures while converting return 1 from main.
int usage() {
    std::fprintf(stderr,
                 "Usage: inetconv [-f] [-n] [-i srcfile] [-o destdir]\n"
                 "       inetconv -e [-n] [-i srcfile]\n");
    return 2;
}

// One inetd.conf entry, with its first six words in file order. The remaining words go to
// arguments, whose first element is the program's own argv[0].
struct Service {
    std::string name, endpoint, protocol, wait, user, program;
    std::vector<std::string> arguments;
};

// Checking access up front lets an unreadable source stop the run with the system's reason, before
// any manifest is written.
std::vector<Service> active_services(const std::string& source) {
    if (::access(source.c_str(), R_OK) != 0)
        throw std::runtime_error("Cannot open " + source + ": " + system_error_text(errno));
    std::vector<Service> services;
    for (const auto& line : read_lines(source)) {
        auto w = split_words(line);
        // The size test must come first: a blank line has no words, so w[0][0] would not exist.
        // Lines with fewer than six words are skipped silently, as are comments.
        if (w.size() < 6 || w[0][0] == '#') continue;
        Service s{w[0], w[1], w[2], w[3], w[4], w[5], {}};
        s.arguments.assign(w.begin() + 6, w.end());
        services.push_back(s);
    }
    return services;
}

// Builds the manifest from the entry's fields, which are inserted exactly as they were read.
std::string manifest_text(const Service& s) {
    std::string exec = s.program;
    // Starts at 1 because argument 0 repeats the program name. An entry ending in
    // "/usr/sbin/in.ftpd in.ftpd -a" gives the exec string "/usr/sbin/in.ftpd -a".
    for (size_t i = 1; i < s.arguments.size(); ++i) exec += " " + s.arguments[i];
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE service_bundle SYSTEM \"/usr/share/lib/xml/dtd/service_bundle.dtd.1\">\n"
           "<service_bundle type=\"manifest\" name=\"inetconv:" +
           s.name +
           "\">\n"
           "  <service name=\"network/" +
           s.name + "/" + s.protocol +
           "\" type=\"service\" version=\"1\">\n"
           "    <create_default_instance enabled=\"true\"/>\n"
           "    <restarter><service_fmri value=\"svc:/network/inetd:default\"/></restarter>\n"
           "    <exec_method type=\"method\" name=\"inetd_start\" exec=\"" +
           exec +
           "\" timeout_seconds=\"0\">\n"
           "      <method_context><method_credential user=\"" +
           s.user +
           "\"/></method_context>\n"
           "    </exec_method>\n"
           "    <property_group name=\"inetd\" type=\"framework\">\n"
           "      <propval name=\"name\" type=\"astring\" value=\"" +
           s.name +
           "\"/>\n"
           "      <propval name=\"endpoint_type\" type=\"astring\" value=\"" +
           s.endpoint +
           "\"/>\n"
           "      <propval name=\"proto\" type=\"astring\" value=\"" +
           s.protocol +
           "\"/>\n"
           "      <propval name=\"wait\" type=\"boolean\" value=\"" +
           (s.wait == "wait" ? "true" : "false") +
           "\"/>\n"
           "      <propval name=\"isrpc\" type=\"boolean\" value=\"false\"/>\n"
           "    </property_group>\n"
           "  </service>\n"
           "</service_bundle>\n";
}

// Asks every running inetd to read its configuration again.
int signal_inetd() {
    int count = 0;
    // Only signals that were delivered are counted, so an inetd that may not be signalled, or has
    // just exited, is left out without an error.
    for (const auto& p : find_program(list_processes(), "inetd"))
        if (::kill(p.pid, SIGHUP) == 0) ++count;
    return count;
}

}  // namespace

// With -e the run only reports the entries and signals inetd; otherwise it writes one manifest per
// entry and signals inetd once at the end. In both cases -n suppresses the signal.
int main(int argc, char** argv) {
    bool force = false, no_import = false, enable_only = false;
    std::string source = kInetdConf, destination = kManifestDir;
    int c;
    while ((c = getopt(argc, argv, "fneli:o:")) != -1) {
        switch (c) {
            case 'f':
                force = true;
                break;
            case 'n':
                no_import = true;
                break;
            case 'e':
                enable_only = true;
                break;
            case 'l':
                break;
            case 'i':
                source = optarg;
                break;
            case 'o':
                destination = optarg;
                break;
            default:
                return usage();
        }
    }
    // Operands are not accepted, and -e cannot be combined with -f because enabling writes no
    // manifest that could be overwritten.
    if (optind != argc || (enable_only && force)) return usage();
    try {
        auto services = active_services(source);
        if (enable_only) {
            for (const auto& s : services) std::printf("%s enabled\n", s.name.c_str());
            if (!no_import) signal_inetd();
            return 0;
        }
        make_dirs(destination);
        int converted = 0;
        for (const auto& s : services) {
            // The protocol is part of the file name so that one service offered over two protocols
            // gets two manifests: ftp over tcp6 becomes ftp-tcp6.xml.
            std::string file = s.name + "-" + s.protocol + ".xml";
            std::string path = destination + "/" + file;
            struct stat st {};
            // An existing manifest means the service was converted before. This also covers a
            // repeated name and protocol within one source: without -f the first entry wins, with
            // -f the last.
            if (!force && ::stat(path.c_str(), &st) == 0) {
                std::fprintf(stderr,
                             "inetconv: Notice: Service manifest for %s already generated as "
                             "%s, skipped\n",
                             s.name.c_str(), path.c_str());
                continue;
            }
            std::vector<std::string> lines;
            for (const auto& l : split_fields(manifest_text(s), '\n')) lines.push_back(l);
            // The text ends with a newline, so splitting it can leave an empty last piece, which
            // must not become an extra line.
            if (!lines.empty() && lines.back().empty()) lines.pop_back();
            write_lines(path, lines, 0444);
            std::printf("%s -> %s\n", s.name.c_str(), path.c_str());
            if (!no_import) std::printf("Importing %s ...Done\n", file.c_str());
            ++converted;
        }
        // One signal after the loop serves all new manifests. If every entry was skipped, nothing
        // changed and inetd is left alone.
        if (converted && !no_import) signal_inetd();
        // Both tests are needed: entries that were all skipped have already had their own notices,
        // so this one is for a source without entries.
        if (!converted && services.empty())
            std::fprintf(stderr, "inetconv: Notice: no entries to convert in %s\n", source.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "inetconv: Error %s\n", e.what());
        return 1;
    }
}
