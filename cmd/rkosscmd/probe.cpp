// rkosscmd client probe HOST...: whether diskless clients can boot from this server, each part of
// the boot looked at in the order the client meets it. Reads only: the server's tables and
// boot directory, the process table, the share listing; and it asks the live services as the
// client would: one TFTP read request, WHOAMI and GETFILE to the boot parameter service, the
// NFS export list and a mount of the client's root.
#include <arpa/inet.h>
#include <rkoss/boot_files.h>
#include <rkoss/client.h>
#include <rkoss/client_modify.h>
#include <rkoss/command_runner.h>
#include <rkoss/host_mount.h>
#include <rkoss/netif.h>
#include <rkoss/oss.h>
#include <rkoss/sharing.h>
#include <rkoss/validation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bootparam_client.h"
#include "commands.h"
#include "context_holder.h"
#include "nfs_probe.h"
#include "output.h"
#include "served_clients.h"
#include "tftp_probe.h"

namespace rkosscmd {

namespace {

constexpr const char* kBootparams = "/etc/bootparams";
// The live services are asked on this server's loopback address.
constexpr const char* kLoopback = "127.0.0.1";
// The trailing slash is needed because isa_platforms appends the product name directly to this
// prefix to get the path of the description.
constexpr const char* kServiceDescriptions = "/var/sadm/system/admin/services/";
constexpr const char* kInetdConf = "/etc/inet/inetd.conf";
constexpr const char* kRarpd = "in.rarpd";
constexpr const char* kBootparamd = "rpc.bootparamd";
// The files a client's first boot reads from its root.
constexpr const char* kRootFiles[] = {"/etc/vfstab", "/etc/inet/hosts", "/etc/sysidcfg"};

// One finding of the probe. The entries are kept in the order the checks ran, which is also the
// order they are printed and written to the JSON document.
struct check {
    std::string name;
    bool passed = false;
    std::string detail;
    std::string remedy;  // what to do when it failed
};

// What is known about one client, filled in step by step and shared by the checks. The host, the
// root and any --os values are there at the start. The client's vfstab supplies usr and the
// service fields still unset, check_host sets address and hex together, and check_bootparams sets
// swap and may replace root. Later checks read these fields, so a check moved ahead of the one
// that fills its field would report the value as unknown or test the wrong path.
struct probe_state {
    std::string host;
    std::optional<std::string> address;
    std::optional<std::string> hex;
    std::string root;
    std::optional<std::string> swap;
    std::optional<std::string> usr;
    std::optional<std::string> boot_program;
    rkoss::rk_oss service;  // as far as it is known
    std::vector<check> checks;

    // The constructor's init and the destructor's free belong together as a pair, and copying is
    // deleted so that one init is never followed by two frees.
    probe_state() { rkoss::rk_oss_init(&service); }
    ~probe_state() { rkoss::rk_oss_free(&service, 1); }
    probe_state(const probe_state&) = delete;
    probe_state& operator=(const probe_state&) = delete;

    // Callers may pass the remedy whatever the outcome, since it is dropped here when the check
    // passed.
    void add(std::string name, bool passed, std::string detail, std::string remedy) {
        checks.push_back({std::move(name), passed, std::move(detail),
                          passed ? std::string() : std::move(remedy)});
    }
};

// Looks at the name itself and does not follow a symbolic link. link_target needs this to tell a
// link from a file, and check_root_files to accept regular files only.
bool lstat_ok(const std::string& path, struct stat* st) {
    return ::lstat(path.c_str(), st) == 0;
}

// The client's line of the boot parameter table: "HOST root=SERVER:PATH swap=SERVER:PATH ...".
std::optional<std::string> bootparams_line(const std::string& host) {
    // A table that cannot be opened makes the loop end at once, so it gives the same result as a
    // table without the client.
    std::ifstream table(kBootparams);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string first;
        // The first word has to equal the host name exactly, and the first such line wins. Blank
        // lines yield no word and are passed over.
        if (words >> first && first == host) return line;
    }
    return std::nullopt;
}

// Returns the path part of one KEY=SERVER:PATH word, or nothing when the key is not on the line.
// For key "root" and the word "root=server1:/export/root/client1" the first five characters match
// "root=", the colon is at index 12, and the text from index 13 on, "/export/root/client1", is
// returned. A value without a colon is returned whole.
std::optional<std::string> bootparam(const std::string& line, const std::string& key) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        if (word.compare(0, key.size() + 1, key + "=") != 0) continue;
        const std::size_t colon = word.find(':');
        return word.substr(colon == std::string::npos ? key.size() + 1 : colon + 1);
    }
    return std::nullopt;
}

// Sets address and hex together or leaves both unset. Later checks rely on this: they test only
// hex and then dereference address. An address that does not parse as a dotted one counts as no
// address.
void check_host(probe_state& s) {
    std::string address;
    if (rkoss::get_ip_address(s.host, &address) == 0 && !address.empty() &&
        rkoss::rk_dotted_address_value(address)) {
        s.address = address;
        s.hex = hex_address(address);
        s.add("host resolves", true, s.host + " is " + address + " (boot file name " + *s.hex + ")",
              "");
        return;
    }
    s.add("host resolves", false, s.host + " has no address",
          "add the client to the host table (/etc/inet/hosts) or its name service");
}

// Decides by the start of the ISA name, so a longer name beginning with "i386" or "i86pc" counts
// too. An ISA that is not known gives false, and the client is then checked as one that boots over
// TFTP.
bool is_x86(const rkoss::rk_oss& service) {
    const std::string isa = service.isa.value_or("");
    return isa.rfind("i386", 0) == 0 || isa.rfind("i86pc", 0) == 0;
}

// The platforms the service description lists for one ISA ("PLATFORM_GROUP=ISA:P,P...").
std::vector<std::string> isa_platforms(const std::string& product, const std::string& isa) {
    std::vector<std::string> platforms;
    std::ifstream description(kServiceDescriptions + product);
    // The colon is part of the key so that an ISA whose name merely begins with this one does not
    // match. With the ISA sparc, the line "PLATFORM_GROUP=sparc:kel4u,kel4m" yields "kel4u" and
    // "kel4m"; names from further matching lines are added to the same list.
    const std::string key = "PLATFORM_GROUP=" + isa + ":";
    for (std::string line; std::getline(description, line);) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::istringstream names(line.substr(key.size()));
        for (std::string name; std::getline(names, name, ',');)
            if (!name.empty()) platforms.push_back(name);
    }
    return platforms;
}

// Without --os the platform is the one whose platform link (HEX.PLATFORM) the client has.
void platform_from_links(probe_state& s) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(rkoss::RK_TFTPBOOT_DIR, error)) {
        const std::string name = entry.path().filename().string();
        // Needs at least one character after the dot, so the plain address link and a name ending
        // in the dot are left out. With the address name C0A8010A, the entry "C0A8010A.KEL4U" adds
        // "KEL4U".
        if (name.size() > s.hex->size() + 1 && name.compare(0, s.hex->size(), *s.hex) == 0 &&
            name[s.hex->size()] == '.')
            found.push_back(name.substr(s.hex->size() + 1));
    }
    if (found.empty() && is_x86(s.service) && s.service.os_name && s.service.version) {
        // x86 clients have no platform link: the platforms of the service's own ISA name it.
        // The clone areas of a release hold every ISA's platforms, so they cannot.
        const std::string product =
            rkoss::create_product_name(s.service.os_name, s.service.version);
        found = isa_platforms(product, s.service.isa.value_or(""));
    }
    // With no candidate or several, the platform stays unset rather than being picked arbitrarily.
    // check_boot_links then looks only at the link of the address and accepts whichever boot
    // program it leads to.
    if (found.size() != 1) return;
    std::string platform = found[0];
    // Link names may carry the platform in capitals while the service record is given it in lower
    // case. The cast to unsigned char is required because tolower is undefined for negative char
    // values.
    for (char& c : platform) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s.service.platform = platform;
}

// Besides adding its own check, this takes swap and root from the table for the checks that
// follow. When the table's root differs from the one the probe started with, the table's is used
// from here on, so the shares, the NFS mount and the root files are tested at the path the client
// will be told.
void check_bootparams(probe_state& s) {
    const std::optional<std::string> line = bootparams_line(s.host);
    if (line) {
        if (const auto swap = bootparam(*line, "swap")) s.swap = swap;
        if (const auto root = bootparam(*line, "root"); root && !s.root.empty() && *root != s.root)
            s.root = *root;
    }
    // Both keys must be on the line; a line with a root but no swap fails, though the root found
    // on it has already been taken over above.
    const bool ok = line && bootparam(*line, "root") && bootparam(*line, "swap");
    s.add("boot parameters", ok,
          ok ? std::string(kBootparams) + ": " + *line
             : std::string(kBootparams) + " has no root and swap for " + s.host,
          "add the client again (rkosscmd client delete, then client add), or run "
          "/usr/sadm/lib/wbem/config_tftp add " +
              s.host + " ETHER PLATFORM");
}

// Words the state for a check's detail. The pid is used only for a running daemon, so callers may
// pass 0 in the other cases.
std::string daemon_state(int state, int pid) {
    switch (state) {
        case rkoss::RK_DAEMON_RUNNING:
            return "process " + std::to_string(pid);
        case rkoss::RK_DAEMON_DEFUNCT:
            return "only a defunct process is left";
        case rkoss::RK_DAEMON_TABLE_UNREADABLE:
            return "the process table cannot be read";
        default:
            return "not running";
    }
}

// The file a link leads to, if it is a regular file; the target as the link holds it.
std::optional<std::string> link_target(const std::string& link, std::string* why) {
    struct stat st {};
    // On each failure the reason goes to *why and nothing is returned; on success *why is left as
    // it was.
    if (!lstat_ok(link, &st)) {
        *why = link + " is missing";
        return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) {
        *why = link + " is no link";
        return std::nullopt;
    }
    char target[4096];
    // readlink does not terminate the string, so the name is built from the returned length.
    // Treating 0 like an error also guarantees that name is not empty when its first character is
    // looked at below.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        *why = link + " cannot be read";
        return std::nullopt;
    }
    std::string name(target, static_cast<std::size_t>(n));
    const std::string file =
        name.front() == '/' ? name : link.substr(0, link.rfind('/') + 1) + name;
    // A relative target is resolved against the directory of the link, as the system does:
    // "/tftpboot/C0A8010A" leading to "boot.prog" is looked for at "/tftpboot/boot.prog". stat
    // follows further links, so the target may itself be a link as long as a regular file is at
    // the end.
    struct stat prog {};
    if (::stat(file.c_str(), &prog) != 0 || !S_ISREG(prog.st_mode)) {
        *why = link + " -> " + name + ", which is missing";
        return std::nullopt;
    }
    // Returns the target as written, not the resolved path, because check_boot_links compares it
    // with the text the library's link list gives.
    return name;
}

// The links client add makes for the client (the library's own list), each leading to the boot
// program of its service; without the service known, the link of its address alone.
void check_boot_links(probe_state& s) {
    // A known hex means address is known too, so *s.address may be used in the rest of the
    // function.
    if (!s.hex) {
        s.add("boot links", false, "the client's address is not known", "see the first check");
        return;
    }
    std::optional<std::string> boot_name;
    if (s.service.platform)
        boot_name = rkoss::make_boot_name(s.service.version, s.service.os_name, s.service.isa,
                                          s.service.platform);
    // Pairs of link path and expected target. An empty target means that the right boot program is
    // not known, and a link to an existing regular file then passes.
    std::vector<std::pair<std::string, std::string>> links;
    if (boot_name)
        links = is_x86(s.service)
                    ? rkoss::rplboot_client_links(*boot_name, *s.address, s.service.version)
                    : rkoss::tftpboot_client_links(*boot_name, *s.address, s.service.platform);
    if (links.empty()) links.emplace_back(std::string(rkoss::RK_TFTPBOOT_DIR) + "/" + *s.hex, "");
    // Each link gets a check of its own, so one bad link does not hide the state of the others.
    for (const auto& [link, expected] : links) {
        const std::string name = "boot link " + link;
        const std::string remedy = "make it again: ln -sf " +
                                   (expected.empty() ? "BOOT-PROGRAM" : expected) + " " + link +
                                   " (or delete and add the client again)";
        std::string why;
        const std::optional<std::string> target = link_target(link, &why);
        if (!target) {
            s.add(name, false, why, remedy);
        } else if (!expected.empty() && *target != expected) {
            s.add(name, false, link + " -> " + *target + ", not the service's " + expected, remedy);
        } else {
            // Keeps the first link target that is the service's boot program, or the first valid
            // target when the service is not known. It is reported as bootProgram in the record
            // and plays no part in passing or failing.
            if (!s.boot_program && (!boot_name || *target == *boot_name)) s.boot_program = target;
            s.add(name, true, link + " -> " + *target, "");
        }
    }
}

// Tests the way the boot program is loaded, which depends on the ISA: x86 clients get a look at
// the process table only, the others a real TFTP read request for the file named by their address.
void check_tftp(probe_state& s, rkoss::rk_mgmt_context* context, int timeout_ms) {
    if (is_x86(s.service)) {
        // x86 clients load their boot programs through the remote program load service.
        int pid = 0;
        const int rpld = rkoss::check_daemon("rpld", &pid);
        s.add("rpld runs", rpld == rkoss::RK_DAEMON_RUNNING, daemon_state(rpld, pid),
              "start it: /usr/sbin/rpld -a");
        return;
    }
    if (!s.hex) {
        s.add("TFTP server answers", false, "the client's address is not known",
              "see the first check");
        return;
    }
    std::optional<std::string> server_address, server_name, interface_name;
    // The interface facing the client is where its request arrives; its failure is a message.
    rkoss::rk_log scratch;
    rkoss::rk_log_init(&scratch);
    const int facing =
        rkoss::rk_get_best_net_if(rkoss::rk_mgmt_context_gethost(context), s.host, s.address,
                                  &server_address, &server_name, &interface_name, &scratch);
    rkoss::rk_log_delete(&scratch);
    if (facing != 0 || !server_address) {
        s.add("TFTP server answers", false,
              "no interface of this server is on the network of " + *s.address,
              "give the server an interface on the client's network");
        return;
    }
    const tftp_answer answer = tftp_read_request(*server_address, *s.hex, timeout_ms);
    // The remedy is chosen by the wording of the answer: a detail containing "refused:" means a
    // server did reply, so the advice is about links and the served directory, and otherwise about
    // inetd. A change to that text in the TFTP probe has to be made here as well.
    s.add("TFTP server answers", answer.answered,
          "read request for " + *s.hex + " to " + *server_address + ": " + answer.detail,
          answer.detail.find("refused:") != std::string::npos
              ? "check the boot links above and that in.tftpd serves /tftpboot (-s /tftpboot); "
                "an in.tftpd started before /tftpboot was made again still serves the old one: "
                "end it, and inetd starts a new one"
              : std::string("switch on the tftp line of ") + kInetdConf +
                    " and run inetconv (or send inetd a hang-up signal); make sure inetd runs");
}

void check_daemons(probe_state& s) {
    // check_rarpd decides whether the daemon counts as running; the check_daemon call after it
    // serves only to obtain the process number for the detail, and its own result is not used.
    const int rarpd = rkoss::check_rarpd(nullptr);
    int pid = 0;
    rkoss::check_daemon(kRarpd, &pid);
    s.add("in.rarpd runs", rarpd == rkoss::RK_DAEMON_RUNNING, daemon_state(rarpd, pid),
          "start it: /usr/sbin/in.rarpd -a");
    // Reset so that the process number of in.rarpd cannot appear in the detail for rpc.bootparamd.
    pid = 0;
    const int bootparamd = rkoss::check_daemon(kBootparamd, &pid);
    s.add("rpc.bootparamd runs", bootparamd == rkoss::RK_DAEMON_RUNNING,
          daemon_state(bootparamd, pid), "start it: /usr/sbin/rpc.bootparamd");
}

// The boot parameter service asked as the client asks it: WHOAMI with its address, then
// GETFILE of its root and swap, which must name what the table gives.
void check_boot_parameter_service(probe_state& s, int timeout_ms) {
    const std::string name = "boot parameter service answers";
    const std::string remedy =
        "make sure rpcbind and rpc.bootparamd run (rpcinfo -p lists program 100026), the client's "
        "line is in /etc/bootparams and its address in the host table";
    // The whole exchange is reported as one check. The first step that fails adds it and returns,
    // and the detail collected so far shows which steps had succeeded.
    if (!s.address) {
        s.add(name, false, "the client's address is not known", "see the first check");
        return;
    }
    std::string error;
    const auto who = rkoss::bootparam::whoami(kLoopback, *s.address, timeout_ms, &error);
    if (!who) {
        s.add(name, false, "WHOAMI for " + *s.address + ": " + error, remedy);
        return;
    }
    // The names are compared exactly, so an answer of "client1.example" for the host "client1"
    // fails.
    if (who->client_name != s.host) {
        s.add(name, false, "WHOAMI for " + *s.address + " names " + who->client_name, remedy);
        return;
    }
    std::string detail = "WHOAMI " + who->client_name + " (domain " +
                         (who->domain_name.empty() ? "-" : who->domain_name) + ", router " +
                         who->router + ")";
    // The expected paths come from probe_state as check_bootparams left it, so that check has to
    // run first. If the table gave no swap there is nothing to compare with, and any non-empty
    // path is accepted.
    const std::pair<const char*, std::optional<std::string>> files[] = {{"root", s.root},
                                                                        {"swap", s.swap}};
    for (const auto& [key, expected] : files) {
        const auto file = rkoss::bootparam::getfile(kLoopback, s.host, key, timeout_ms, &error);
        // An answer with an empty path counts as no entry; error is used only when there was no
        // answer.
        if (!file || file->server_path.empty()) {
            s.add(name, false, detail + "; GETFILE " + key + ": " + (file ? "no entry" : error),
                  remedy);
            return;
        }
        if (expected && file->server_path != *expected) {
            s.add(
                name, false,
                detail + "; GETFILE " + key + " gives " + file->server_path + ", not " + *expected,
                remedy);
            return;
        }
        detail += std::string("; ") + key + " " + file->server_name + ":" + file->server_path;
    }
    s.add(name, true, detail, "");
}

// The client's root as NFS serves it: in the export list, mounted, its vfstab read.
void check_nfs_root(probe_state& s) {
    // Uses s.root as check_bootparams left it, so the path mounted is the one the boot parameters
    // give.
    const nfs_answer answer = nfs_serves(kLoopback, s.root, "/etc/vfstab");
    s.add("NFS serves the root", answer.served, answer.detail,
          "share it (share -F nfs -o rw=" + s.host + ",root=" + s.host + " " + s.root +
              ") and make sure mountd and nfsd run (rpcinfo -p lists programs 100005 and 100003)");
}

// Whether the share options give the client write access (rw) or read-only access (ro).
bool shared_as(const std::string& options, const std::string& host, bool write) {
    // Tells apart what is granted to every host ("ro" or "rw" alone) and what is granted to this
    // host by name ("rw=client1:client2"). any records whether either key appeared at all, since a
    // share with neither is writable by default.
    bool ro_all = false, ro_host = false, rw_all = false, rw_host = false, any = false;
    std::istringstream items(options);
    std::string item;
    while (std::getline(items, item, ',')) {
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        // Other options, such as root=, have no say here. In "rw=client1,root=client1" only the
        // first item counts.
        if (key != "ro" && key != "rw") continue;
        any = true;
        bool names_host = false;
        if (eq != std::string::npos) {
            std::istringstream names(item.substr(eq + 1));
            std::string name;
            while (std::getline(names, name, ':')) names_host = names_host || name == host;
        }
        bool& all = key == "ro" ? ro_all : rw_all;
        bool& one = key == "ro" ? ro_host : rw_host;
        if (eq == std::string::npos) all = true;
        if (names_host) one = true;
    }
    // An entry naming the host goes before one for all hosts. For client1, "ro,rw=client1" is
    // writable through rw_host, "rw,ro=client1" is not because of ro_host, and "rw=client2" is not
    // because neither rw_all nor the absence of both keys applies.
    if (write) return rw_host || (!ro_host && !ro_all && (rw_all || !any));
    // Read-only must be stated: "ro" or "ro=client1" passes, while "rw" or no option at all does
    // not, although the client could read the share.
    return ro_host || (ro_all && !rw_host);
}

void check_shares(probe_state& s, rkoss::rk_mgmt_context* context) {
    std::vector<rkoss::sharefs_ent> shares;
    rkoss::rk_log scratch;
    rkoss::rk_log_init(&scratch);
    // The shares are listed once for all three areas. A failed listing is reported under each area
    // whose path is known, and the library's messages about it stay in the scratch log.
    const int listed = rkoss::get_sharefs_ents(&shares, &scratch);
    rkoss::rk_log_delete(&scratch);
    (void)context;
    struct wanted {
        const char* what;
        std::optional<std::string> path;
        bool write;
    };
    const wanted areas[] = {{"root", s.root, true}, {"swap", s.swap, true}, {"/usr", s.usr, false}};
    for (const wanted& w : areas) {
        const std::string name = std::string(w.what) + " shared " + (w.write ? "rw" : "ro");
        // Root always has a path here; swap is unknown when the boot parameters gave none, and
        // /usr when the client's vfstab could not supply it.
        if (!w.path) {
            s.add(name, false, std::string("the client's ") + w.what + " is not known",
                  w.write ? "see the boot parameters check" : "see the client root checks");
            continue;
        }
        if (listed != 0) {
            s.add(name, false, "the share listing failed", "check /usr/sbin/share");
            continue;
        }
        const rkoss::sharefs_ent* found = nullptr;
        // The shared path must equal the wanted one, so a share of a parent directory does not
        // count. If a path is listed twice, the first entry decides.
        for (const auto& e : shares)
            if (e.path == *w.path && !found) found = &e;
        const std::string how = w.write ? "rw=" + s.host + ",root=" + s.host : "ro";
        const std::string remedy = "share it: share -F nfs -o " + how + " " + *w.path +
                                   ", and add that line to /etc/dfs/dfstab";
        if (!found) {
            s.add(name, false, *w.path + " is not shared", remedy);
            continue;
        }
        const bool ok = shared_as(found->options, s.host, w.write);
        s.add(name, ok, *w.path + " shared " + found->options, remedy);
    }
}

void check_root_files(probe_state& s) {
    for (const char* file : kRootFiles) {
        const std::string path = s.root + file;
        struct stat st {};
        const bool ok = lstat_ok(path, &st) && S_ISREG(st.st_mode);
        // Adding 1 to the pointer skips the leading slash, so "/etc/vfstab" is shown as
        // "etc/vfstab". A symbolic link at this path does not pass, because lstat_ok does not
        // follow it.
        s.add(std::string("client root holds ") + (file + 1), ok, ok ? path : path + " is missing",
              "the client's root is incomplete: delete and add the client again");
    }
}

// A passed check gets a null remedy rather than an empty string, so a reader of the document can
// test for null.
nlohmann::json checks_json(const std::vector<check>& checks) {
    nlohmann::json out = nlohmann::json::array();
    for (const check& c : checks)
        out.push_back({{"check", c.name},
                       {"passed", c.passed},
                       {"detail", c.detail},
                       {"remedy", c.passed ? nlohmann::json(nullptr) : nlohmann::json(c.remedy)}});
    return out;
}

}  // namespace

namespace {

// Probes one client; with into, its part of the document is stored there.
int probe_client(const invocation& call, const std::string& host, const std::string& root,
                 int timeout_ms, bool several, nlohmann::json* into) {
    probe_state s;
    s.host = host;
    s.root = root;
    // The parse result needs no test because client_probe has already refused a specification that
    // does not parse or lacks a platform.
    if (const auto spec = call.value("--os")) rkoss::rk_parse_platform_spec(&s.service, *spec);

    context_holder context;
    // Declared after context because it keeps a pointer to it: locals are destroyed in reverse
    // order, so the output goes first.
    operation_output out(call, context.get());
    if (several) out.set_subject(host);
    // If the server's own name cannot be read, no check runs, and finish reports that failure with
    // an empty list of checks.
    int result = context.read_host_name();
    if (result == 0) {
        // The /usr the root mounts tells the service when --os does not.
        std::optional<std::string> usr;
        if (rkoss::get_vfstab_usr(s.root, &usr) == 0 && usr) {
            s.usr = usr;
            if (const std::optional<usr_service> u = service_of_usr(*usr)) {
                // Only fields that --os left unset are filled, so the command line has priority
                // over what the /usr path suggests.
                if (!s.service.isa) s.service.isa = u->isa;
                if (!s.service.os_name) s.service.os_name = u->os_name;
                if (!s.service.version) s.service.version = u->version;
            }
        }
        // The order matters. The address names the links from which the platform is found, the
        // platform selects the links to check, and the boot parameters have to be read before the
        // service, share, NFS and root file checks compare paths. A failed check does not stop the
        // later ones, so one run shows everything that is wrong.
        check_host(s);
        if (!s.service.platform && s.hex) platform_from_links(s);
        check_bootparams(s);
        check_boot_links(s);
        check_tftp(s, context.get(), timeout_ms);
        check_daemons(s);
        check_boot_parameter_service(s, timeout_ms);
        check_shares(s, context.get());
        check_nfs_root(s);
        check_root_files(s);
        for (const check& c : s.checks)
            if (!c.passed) result = 1;
    }
    return out.finish(
        result,
        [&](nlohmann::json& doc) {
            doc["hostName"] = s.host;
            doc["checks"] = checks_json(s.checks);
            doc["record"] = {{"hostName", s.host},
                             {"ipAddress", text_json(s.address)},
                             {"bootFileName", text_json(s.hex)},
                             {"bootProgram", text_json(s.boot_program)},
                             {"root", s.root},
                             {"swap", text_json(s.swap)},
                             {"usr", text_json(s.usr)}};
        },
        [&] {
            if (several) std::printf("%s:\n", s.host.c_str());
            for (const check& c : s.checks) {
                std::printf("%-7s %s: %s\n", c.passed ? "ok" : "FAILED", c.name.c_str(),
                            c.detail.c_str());
                if (!c.passed) std::printf("        to do: %s\n", c.remedy.c_str());
            }
        },
        into);
}

}  // namespace

// Tests all arguments first, then probes the clients one after another. A failing client does not
// keep the next from being probed, and the exit status is the highest of theirs.
int client_probe(const invocation& call) {
    if (call.positional.size() > 1 && call.has("--root"))
        return usage_error("--root names the root of one client; name one client with it",
                           call.command);
    if (const auto spec = call.value("--os")) {
        // A throwaway parse, so that a bad specification is refused once before any client is
        // probed; probe_client parses it again into its own record. The platform is required
        // because the boot links depend on it.
        rkoss::rk_oss service;
        rkoss::rk_oss_init(&service);
        const bool parsed = rkoss::rk_parse_platform_spec(&service, *spec) == 0 && service.platform;
        rkoss::rk_oss_free(&service, 1);
        if (!parsed)
            return usage_error(
                "--os needs a platform spec such as sparc.kel4u.Tembrel_10, not '" + *spec + "'",
                call.command);
    }
    int timeout_ms = 2000;
    if (const auto t = call.value("--timeout")) {
        int seconds = 0;
        const auto [ptr, ec] = std::from_chars(t->data(), t->data() + t->size(), seconds);
        // The number must use up the whole text: "5" gives 5000 ms, while "5s" stops at the "s"
        // and is refused, as are an empty value, an overflow, 0 and 61.
        if (t->empty() || ec != std::errc() || ptr != t->data() + t->size() || seconds < 1 ||
            seconds > 60)
            return usage_error("--timeout needs whole seconds from 1 to 60", call.command);
        timeout_ms = seconds * 1000;
    }
    // Every client's name and root are looked at before the first is probed.
    std::vector<std::string> roots;
    for (const std::string& host : call.positional) {
        if (!rkoss::rk_sysid_valid_hostname(host) || rkoss::rk_has_shell_special(host))
            return usage_error("'" + host + "' is not a host name", call.command);
        // Trailing slashes are removed because the root is later compared as text with the share
        // list and the boot parameters: "/export/root/client1/" would not equal
        // "/export/root/client1". A lone "/" is kept, so the string never becomes empty.
        std::string root =
            call.value("--root").value_or(std::string(rkoss::RK_DEFAULT_CLIENT_ROOT) + "/" + host);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        if (!rkoss::rk_is_acceptable_clnt_root(root))
            return usage_error("'" + root + "' cannot be a client's root", call.command);
        // Stays in step with call.positional: entry i is the root of client i, which the loop
        // below depends on.
        roots.push_back(std::move(root));
    }
    const bool several = call.positional.size() > 1;
    std::vector<nlohmann::json> parts;
    int worst = kExitOk;
    for (std::size_t i = 0; i < call.positional.size(); ++i) {
        if (several && i > 0 && !call.json()) std::printf("\n");
        nlohmann::json part;
        // With --json each client's document is collected in part and printed at the end by
        // finish_many; otherwise the null pointer makes probe_client print its own result straight
        // away.
        const int status = probe_client(call, call.positional[i], roots[i], timeout_ms, several,
                                        call.json() ? &part : nullptr);
        if (call.json()) parts.push_back(std::move(part));
        worst = std::max(worst, status);
    }
    return finish_many(call, std::move(parts), worst, std::nullopt);
}

}  // namespace rkosscmd
