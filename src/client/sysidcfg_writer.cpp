#include <fcntl.h>
#include <rkoss/client_root_files.h>
#include <rkoss/message_codes.h>
#include <rkoss/sysid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "client/sysid_values.h"
#include "platform/password_crypt.h"
#include "platform/table_rewrite.h"

namespace rkoss {

namespace {

constexpr mode_t kSysidcfgMode = 0600;

// An empty text counts as set here, so members tested with this are written as a bare "keyword=".
// non_empty is the stricter test, used where an empty value has to drop the entry.
bool set(const std::optional<std::string>& text) {
    return text.has_value();
}
bool non_empty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

bool is_word(const std::optional<std::string>& text, std::string_view word) {
    return text && client::equals_ignoring_case(*text, word);
}

// Writes with the stream's own error state; the caller checks it once at the end.
class line_writer {
  public:
    explicit line_writer(std::FILE* stream) : stream_(stream) {}
    line_writer& text(std::string_view s) {
        // The first short write clears ok_, and later calls then write nothing, so chains need no
        // checks in between.
        if (ok_ && std::fwrite(s.data(), 1, s.size(), stream_) != s.size()) ok_ = false;
        return *this;
    }
    line_writer& number(int n) { return text(std::to_string(n)); }
    // " { " before the first member of a group, nothing before the later ones.
    line_writer& member(bool* opened, std::string_view lead) {
        // The flag belongs to the caller, one per line, and tells close_group whether a brace must
        // be closed. Later members bring their separating blank in their own lead text: with two
        // members the line reads "x { a=1 b=2 } ", and with none it stays "x".
        if (!*opened) {
            text(" { ");
            *opened = true;
        }
        return text(lead);
    }
    int close_group(bool opened) {
        if (opened) text(" } ");
        text("\n");
        return result();
    }
    int result() const { return ok_ && !std::ferror(stream_) ? 0 : -1; }

  private:
    std::FILE* stream_;
    bool ok_ = true;
};

// A list of entries joined by ",", ending at the first unset or empty one.
template <std::size_t N>
void joined_list(line_writer& w, const std::array<std::optional<std::string>, N>& list,
                 std::size_t max) {
    // Stopping at the first gap means that entries must be filled from index 0: a list of "a",
    // unset, "c" is written as "a". It also keeps the comma rule simple, since an entry past index
    // 0 always has one before it.
    for (std::size_t i = 0; i < N && i < max; ++i) {
        if (!non_empty(list[i])) break;
        if (i > 0) w.text(",");
        w.text(*list[i]);
    }
}

void plain_line(line_writer& w, std::string_view keyword, const std::optional<std::string>& v) {
    if (non_empty(v)) w.text(keyword).text("=").text(*v).text("\n");
}

// A value that would add a keyword or break the file's structure.
struct value_check {
    std::string_view keyword;
    // Points into the checked settings rather than holding a copy, so the settings must outlive
    // the check. write_sysidcfg also compares this address to recognise the root password.
    const std::optional<std::string>* value;
    bool grouped;  // part of a line with sub-settings: blanks and braces split it too
};

bool value_refused(const value_check& c) {
    // An unset value passes. Control characters are refused everywhere, blanks and braces only in
    // grouped values: "a b" is fine for monitor but refused for hostname.
    if (!*c.value) return false;
    if (client::has_control_char(**c.value)) return true;
    return c.grouped && c.value->value().find_first_of(" {}") != std::string::npos;
}

// The first refused value of the settings, or null.
std::optional<value_check> refused_value(const rk_sysidcfg& s) {
    // A text setting that the do_ functions write needs an entry here, or it reaches the file
    // unchecked. The numeric ones, such as irq and display_depth, can't break a line and are left
    // out.
    const value_check checks[] = {
        {"name_service", &s.name_service, true},
        {"domain_name", &s.domain_name, true},
        {"name_server", &s.name_server, true},
        {"name_server", &s.name_server_ip[0], true},
        {"name_server", &s.name_server_ip[1], true},
        {"name_server", &s.name_server_ip[2], true},
        {"search", &s.search[0], true},
        {"search", &s.search[1], true},
        {"search", &s.search[2], true},
        {"search", &s.search[3], true},
        {"search", &s.search[4], true},
        {"search", &s.search[5], true},
        {"network_interface", &s.network_interface, true},
        {"protocol_ipv6", &s.protocol_ipv6, true},
        {"hostname", &s.hostname, true},
        {"ip_address", &s.ip_address, true},
        {"netmask", &s.netmask, true},
        {"root_password", &s.root_password, false},
        {"system_locale", &s.system_locale, false},
        {"timezone", &s.timezone, false},
        {"timeserver", &s.timeserver, false},
        {"terminal", &s.terminal, false},
        {"security_policy", &s.security_policy, true},
        {"default_realm", &s.default_realm, true},
        {"admin_server", &s.admin_server, true},
        {"kdc", &s.kdc[0], true},
        {"kdc", &s.kdc[1], true},
        {"kdc", &s.kdc[2], true},
        {"kdc", &s.kdc[3], true},
        {"monitor", &s.monitor, false},
        {"keyboard", &s.keyboard, true},
        {"layout", &s.layout, true},
        {"display", &s.display, true},
        {"size", &s.display_size, true},
        {"resolution", &s.display_resolution, true},
        {"pointer", &s.pointer, true},
    };
    for (const value_check& c : checks)
        if (value_refused(c)) return c;
    return std::nullopt;
}

// Owns the stream and the buffer that open_memstream allocates. The destructor closes the stream
// first, because that can still move or resize the buffer, then wipes the text, which may hold the
// root password's hash, and frees it.
struct memstream {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = nullptr;
    memstream() { stream = ::open_memstream(&data, &size); }
    ~memstream() {
        if (stream) std::fclose(stream);
        platform::wipe(data, size);
        std::free(data);
    }
    memstream(const memstream&) = delete;
    memstream& operator=(const memstream&) = delete;
    // Closes the stream: 0, or -1 when it failed.
    int finish() {
        // The pointer is cleared even when fclose fails, because the stream is gone either way and
        // the destructor must not close it again. Only after this call are data and size final.
        const int r = std::fclose(stream);
        stream = nullptr;
        return r == 0 ? 0 : -1;
    }
};

int write_lines(const rk_sysidcfg& s, std::FILE* stream) {
    int r = do_name_service(&s, stream);
    // Results are 0 or -1, so OR-ing them keeps a failure while the remaining lines are still
    // attempted. An unset setting returns 0 and is no failure.
    r |= do_network_interface(&s, stream);
    line_writer w(stream);
    plain_line(w, "root_password", s.root_password);
    plain_line(w, "system_locale", s.system_locale);
    plain_line(w, "timezone", s.timezone);
    plain_line(w, "timeserver", s.timeserver);
    plain_line(w, "terminal", s.terminal);
    r |= w.result();
    r |= do_security_policy(&s, stream);
    // Monitor, keyboard, display and pointer are written only for an x86 isa, which config_sysid
    // copies from the client's OS settings.
    if (rk_is_x86_isa(s.isa)) {
        plain_line(w, "monitor", s.monitor);
        r |= w.result();
        r |= do_keyboard(&s, stream);
        r |= do_display(&s, stream);
        r |= do_pointer(&s, stream);
    }
    return r == 0 ? 0 : -1;
}

}  // namespace

int do_name_service(const rk_sysidcfg* s, std::FILE* stream) {
    if (!s || !set(s->name_service)) return 0;
    line_writer w(stream);
    // Matches in any case but writes the lower-case word, and drops the domain and servers even if
    // they are set.
    if (is_word(s->name_service, "none")) {
        w.text("name_service=none\n");
        return w.result();
    }
    w.text("name_service=").text(*s->name_service);
    bool opened = false;
    if (set(s->domain_name)) w.member(&opened, "domain_name=").text(*s->domain_name);
    // DNS lists up to three server addresses and up to six search domains. The server name itself
    // isn't written, yet it must be set for the addresses to appear.
    if (is_word(s->name_service, "dns")) {
        if (set(s->name_server) && non_empty(s->name_server_ip[0])) {
            w.member(&opened, " name_server=");
            joined_list(w, s->name_server_ip, 3);
        }
        if (non_empty(s->search[0])) {
            w.member(&opened, " search=");
            joined_list(w, s->search, 6);
        }
    } else if (set(s->name_server)) {
        // Other services name one server, followed by its first address in parentheses when both
        // that address and the client's own are set: "name_server=ns1 (address)".
        w.member(&opened, " name_server=").text(*s->name_server);
        if (set(s->name_server_ip[0]) && set(s->ip_address))
            w.text(" (").text(*s->name_server_ip[0]).text(")");
    }
    return w.close_group(opened);
}

int do_network_interface(const rk_sysidcfg* s, std::FILE* stream) {
    if (!s || !set(s->network_interface)) return 0;
    line_writer w(stream);
    w.text("network_interface=").text(*s->network_interface);
    if (is_word(s->network_interface, "none")) return w.text("\n").result();
    // The braces are written even if no member follows. With dhcp the host name, address and
    // netmask are left out, giving for example "network_interface=x { protocol_ipv6=no dhcp } ".
    w.text(" { ");
    if (set(s->protocol_ipv6)) w.text("protocol_ipv6=").text(*s->protocol_ipv6);
    if (s->dhcp) {
        w.text(" dhcp");
    } else {
        if (set(s->hostname)) w.text(" hostname=").text(*s->hostname);
        if (set(s->ip_address)) w.text(" ip_address=").text(*s->ip_address);
        if (set(s->netmask)) w.text(" netmask=").text(*s->netmask);
    }
    return w.text(" } \n").result();
}

int do_security_policy(const rk_sysidcfg* s, std::FILE* stream) {
    if (!s || !set(s->security_policy)) return 0;
    line_writer w(stream);
    w.text("security_policy=").text(*s->security_policy);
    if (is_word(s->security_policy, "none")) return w.text("\n").result();
    bool opened = false;
    if (set(s->default_realm)) w.member(&opened, "default_realm=").text(*s->default_realm);
    if (set(s->admin_server)) w.member(&opened, " admin_server=").text(*s->admin_server);
    // The first entry decides whether the keyword appears at all, so a kdc given only at a later
    // index is not written.
    if (non_empty(s->kdc[0])) {
        w.member(&opened, " kdc=");
        joined_list(w, s->kdc, 4);
    }
    return w.close_group(opened);
}

int do_keyboard(const rk_sysidcfg* s, std::FILE* stream) {
    if (!s || !set(s->keyboard)) return 0;
    line_writer w(stream);
    w.text("keyboard=").text(*s->keyboard);
    if (set(s->layout)) w.text(" { layout=").text(*s->layout).text(" } ");
    return w.text("\n").result();
}

int do_display(const rk_sysidcfg* s, std::FILE* stream) {
    if (!s || !set(s->display)) return 0;
    line_writer w(stream);
    w.text("display=").text(*s->display);
    bool opened = false;
    if (set(s->display_size)) w.member(&opened, " size=").text(*s->display_size);
    // A depth of 0 stands for not given.
    if (s->display_depth != 0) w.member(&opened, " depth=").number(s->display_depth);
    if (set(s->display_resolution)) w.member(&opened, " resolution=").text(*s->display_resolution);
    return w.close_group(opened);
}

int do_pointer(const rk_sysidcfg* s, std::FILE* stream) {
    if (!s || !set(s->pointer)) return 0;
    line_writer w(stream);
    w.text("pointer=").text(*s->pointer);
    bool opened = false;
    if (s->nbuttons != 0) w.member(&opened, "nbuttons=").number(s->nbuttons);
    // Here -1 stands for not given, so an irq of 0 is written, whereas 0 buttons means no nbuttons
    // member. Three buttons and irq -1 give " { nbuttons=3 } ".
    if (s->irq != -1) w.member(&opened, " irq=").number(s->irq);
    return w.close_group(opened);
}

std::optional<std::string> rk_sysidcfg_text(const rk_sysidcfg* s) {
    if (!s) return std::nullopt;
    try {
        memstream m;
        if (!m.stream) return std::nullopt;
        // finish must succeed before the buffer is read. The returned string is a copy that
        // outlives the wiped buffer, so the caller has to wipe it in turn.
        if (write_lines(*s, m.stream) != 0 || m.finish() != 0) return std::nullopt;
        return std::string(m.data, m.size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

int write_sysidcfg(const rk_sysidcfg* s, rk_log* log, rk_text client_root) {
    // Returns 0 when written, -1 for a missing path or a file that can't be opened, -2 when
    // building or writing the text fails and -3 for a refused value.
    if (!s || !s->path || s->path->empty()) return -1;
    try {
        std::optional<std::string> generated;
        if (!s->text) {
            if (const std::optional<value_check> c = refused_value(*s)) {
                // The log gets the keyword but an empty text in place of a refused root password,
                // so the secret stays out of it.
                const bool secret = c->value == &s->root_password;
                rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, "write_sysidcfg",
                            secret ? rk_text("") : rk_text(*c->value), c->keyword);
                return -3;
            }
            generated = rk_sysidcfg_text(s);
            if (!generated) return -2;
        }
        // Only a view of s->text or generated, so generated must not be wiped before write_all has
        // finished.
        const std::string_view content = s->text ? std::string_view(*s->text) : *generated;

        int raw = -1;
        std::string path = *s->path;
        const int flags = O_WRONLY | O_CREAT | O_TRUNC;
        if (!client_root.is_null()) {
            std::string root(client_root.view());
            while (root.size() > 1 && root.back() == '/') root.pop_back();
            // The added slash makes the match end at a directory name: root "/r/c1" must not
            // accept "/r/c10/etc". The part handed on keeps its leading slash.
            if (!path.starts_with(root + "/")) return -1;
            if (open_in_client_root(root, std::string_view(path).substr(root.size()), flags,
                                    kSysidcfgMode, &raw, &path) != 0)
                return -1;
        } else {
            // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open
            // from hanging on a FIFO. The type is then checked on the descriptor, so it is the
            // opened file that is judged.
            raw = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kSysidcfgMode);
            if (raw < 0) return -1;
            struct stat st {};
            if (::fstat(raw, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(raw);
                return -1;
            }
        }
        systables::fd_holder fd(raw);
        // O_CREAT leaves the mode and owner of an existing file alone, so both are set here, and
        // before the content is written, as it may hold a password hash.
        bool ok = ::fchmod(fd.get(), kSysidcfgMode) == 0 && ::fchown(fd.get(), 0, 0) == 0 &&
                  systables::write_all(fd.get(), {content}) == 0 && ::fsync(fd.get()) == 0;
        if (generated) platform::wipe(&*generated);
        ok = fd.close() == 0 && ok;
        // The old content went with O_TRUNC, so a failed write leaves at best a partial file; it
        // is removed rather than left for a client to read.
        if (!ok) {
            ::unlink(path.c_str());
            return -2;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -2;
    }
}

}  // namespace rkoss
