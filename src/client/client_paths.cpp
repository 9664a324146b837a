#include <dirent.h>
#include <rkoss/client.h>
#include <rkoss/install_library.h>
#include <rkoss/message_codes.h>
#include <rkoss/sharing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <new>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/path_walk.h"
#include "platform/mount_table.h"

namespace rkoss {

namespace {

// Follows links, so a dangling link counts as absent here, unlike in entry_exists.
bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Anything at the path counts, a dangling link too: a new area must not be made through it.
bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int check_root(rk_text path) {
    return path_exists(std::string(path.view())) ? 0 : 1;
}

int nonempty_root_exists(rk_text path) {
    DIR* dir = ::opendir(std::string(path.view()).c_str());
    if (!dir) return 0;
    ::closedir(dir);
    return 1;
}

const char* rk_get_default_clnt_root() {
    return RK_DEFAULT_CLIENT_ROOT;
}

const char* rk_get_default_clnt_swap() {
    return RK_DEFAULT_SWAP_ROOT;
}

// Compares the text exactly, so a trailing or doubled slash makes the answer 0.
int rk_is_std_clnt_root(rk_text root, rk_text host_name) {
    if (root.is_null() || host_name.is_null()) return 0;
    const std::string_view r = root.view();
    const std::string_view base(RK_DEFAULT_CLIENT_ROOT);
    return r.size() == base.size() + 1 + host_name.view().size() && r.starts_with(base) &&
                   r[base.size()] == '/' && r.substr(base.size() + 1) == host_name.view()
               ? 1
               : 0;
}

int rkosscln_exists(const rk_oss* oss, int log_flag, rk_log* log) {
    if (!oss) return 0;
    std::string clone;
    create_clonepath(nullptr, oss->platform, create_product_name(oss->os_name, oss->version),
                     &clone);
    if (!path_exists(clone)) return 0;
    if (log_flag) rk_log_fmtf(log, RK_MSG_CLONE_EXISTS, "rkosscln_exists", clone);
    return 1;
}

// The marker's name holds only the product, so one marker covers every platform and isa of it;
// those two serve only the logged name, such as "i1.p1.OS_5.8".
int rkosscln_patching(const rk_oss* oss, rk_log* log) {
    if (!oss) return 0;
    const std::string product = create_product_name(oss->os_name, oss->version);
    std::string marker;
    create_copyofpath(nullptr, product, &marker);
    if (!path_exists(marker)) return 0;
    std::string spec(rk_text(oss->isa).view());
    spec += '.';
    spec += rk_text(oss->platform).view();
    spec += '.';
    spec += product;
    rk_log_fmtf(log, RK_MSG_OSS_BEING_PATCHED, "rkosscln_patching", product, spec);
    return 1;
}

int rk_path_has_dot_component(rk_text path) {
    const std::string_view s = path.view();
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t slash = s.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? s.size() : slash;
        const std::string_view part = s.substr(start, end - start);
        if (part == "." || part == "..") return 1;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return 0;
}

namespace {

// The server's own areas: a client root may be none of them and none of their ancestors.
constexpr std::string_view kServerAreas[] = {
    "/export", "/export/root", "/export/swap", "/export/dump", "/export/exec", "/usr",
    "/etc",    "/var",         "/opt",         "/tftpboot",    "/rplboot",
};
// Trees that hold the server's or a service's files: no client root lies below them.
constexpr std::string_view kServerTrees[] = {
    "/usr", "/etc", "/var", "/opt", "/export/exec", "/export/root/clone", "/export/root/templates",
};
// The directories that hold every client's areas of one kind.
constexpr std::string_view kAreaBases[] = {RK_DEFAULT_CLIENT_ROOT, RK_DEFAULT_SWAP_ROOT,
                                           RK_DEFAULT_DUMP_ROOT};

// The boot-configuration tool's table of every client's areas.
constexpr const char* kBootparamsTable = "/etc/bootparams";

// The text rule alone, on a path already free of empty, "." and ".." components.
bool text_rule(const std::string& normal) {
    int components = 0;
    for (char c : normal) components += c == '/';
    if (components < 2) return false;
    for (std::string_view area : kServerAreas)
        if (rk_path_at_or_below(area, normal)) return false;
    for (std::string_view tree : kServerTrees)
        if (rk_path_at_or_below(normal, tree)) return false;
    return true;
}

// The components of an absolute path without empty ones; false for a "." or ".." component, a
// NUL byte or a path that is not absolute.
bool normalised(std::string_view given, std::string* out) {
    if (given.empty() || given.front() != '/' || given.find('\0') != std::string_view::npos)
        return false;
    out->clear();
    std::size_t start = 0;
    while (start < given.size()) {
        std::size_t end = given.find('/', start);
        if (end == std::string_view::npos) end = given.size();
        const std::string_view part = given.substr(start, end - start);
        if (part == "." || part == "..") return false;
        if (!part.empty()) out->append("/").append(part);
        start = end + 1;
    }
    if (out->empty()) *out = "/";
    return true;
}

std::optional<std::string> resolved(const std::string& path) {
    std::string out;
    if (rk_resolve_server_path(path, &out) != 0) return std::nullopt;
    return out;
}

// The directory whose real place an area path must stay in: the one of the client area
// directories it lies below, else its first component (/export2 of /export2/client1).
std::string area_base(const std::string& normal) {
    for (std::string_view base : kAreaBases)
        if (normal.size() > base.size() && rk_path_at_or_below(normal, base))
            return std::string(base);
    return normal.substr(0, normal.find('/', 1));
}

bool strictly_below(const std::string& path, const std::string& tree) {
    return path != tree && rk_path_at_or_below(path, tree);
}

// The server's areas and trees whose real place may lie elsewhere through a link: a path whose
// real forms hold an area, or lie in a tree, would take it along.
bool clashes_with_linked_areas(const std::vector<std::string>& forms) {
    const auto clashes = [&](std::span<const std::string_view> paths, bool form_above) {
        for (std::string_view path : paths) {
            const std::optional<std::string> real = resolved(std::string(path));
            if (!real || *real == path) continue;
            for (const std::string& form : forms)
                if (form_above ? rk_path_at_or_below(*real, form)
                               : rk_path_at_or_below(form, *real))
                    return true;
        }
        return false;
    };
    return clashes(kServerAreas, true) || clashes(kServerTrees, false);
}

bool overlaps(const std::string& a, const std::string& b) {
    return rk_path_at_or_below(a, b) || rk_path_at_or_below(b, a);
}

// The area path named by a "key=server:path" word of the boot parameter table, or "".
std::string bootparam_area(const std::string& word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) return {};
    const std::string key = word.substr(0, equals);
    if (key != "root" && key != "swap" && key != "dump") return {};
    std::string area = word.substr(equals + 1);
    area = area.substr(area.find(':') + 1);
    std::string normal;
    if (!normalised(area, &normal)) return {};
    return normal;
}

// Whether a link in the path leads into an area the boot parameter table gives a client, one
// the path does not name as written: /export/root/lnk/etc with lnk -> /export/root/client2
// would make client2's files those of the path.
bool links_into_recorded_area(const std::string& normal, const std::vector<std::string>& forms) {
    std::ifstream table(kBootparamsTable);
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        std::string name, word;
        if (!(words >> name) || name.starts_with("#")) continue;
        while (words >> word) {
            const std::string area = bootparam_area(word);
            if (area.empty() || overlaps(normal, area)) continue;
            const std::optional<std::string> real = resolved(area);
            for (const std::string& form : forms)
                if (overlaps(form, area) || (real && overlaps(form, *real))) return true;
        }
    }
    return false;
}

}  // namespace

// A plain prefix is not enough: "/export/rootx" starts with "/export/root" but is not below it, so
// the next character must be a slash. The texts are compared as given; doubled or trailing slashes
// must be removed beforehand.
int rk_path_at_or_below(rk_text path_text, rk_text tree_text) {
    const std::string_view path = path_text.view();
    const std::string_view tree = tree_text.view();
    // "/" needs its own case: the test below looks for a slash right after the tree's text, and in
    // "/etc" that place holds an "e".
    if (tree == "/") return 1;
    return path == tree ||
                   (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/')
               ? 1
               : 0;
}

int rk_resolve_server_path(rk_text path_text, std::string* out) {
    const std::string_view given = path_text.view();
    if (path_text.is_null() || given.empty() || given.front() != '/' ||
        given.find('\0') != std::string_view::npos)
        return EINVAL;
    try {
        std::deque<std::string> pending;
        const auto push_front = [&pending](std::string_view text) {
            path_walk::push_components(text, &pending, true);
        };
        const auto joined = [](const std::vector<std::string>& parts) {
            std::string p;
            for (const std::string& c : parts) p.append("/").append(c);
            return p.empty() ? std::string("/") : p;
        };
        push_front(given);
        std::vector<std::string> done;
        int links = 0;
        bool missing = false;
        while (!pending.empty()) {
            std::string c = std::move(pending.front());
            pending.pop_front();
            if (c == ".") continue;
            if (c == "..") {
                // done never holds a link, so its parent is the real one.
                if (!done.empty()) done.pop_back();
                continue;
            }
            done.push_back(std::move(c));
            // Below an entry that does not exist nothing does.
            if (missing) continue;
            const std::string here = joined(done);
            struct stat st {};
            if (::lstat(here.c_str(), &st) != 0) {
                if (errno != ENOENT) return errno;
                missing = true;
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                if (++links > RK_SERVER_LINK_MAX) return ELOOP;
                std::string target;
                if (const int error = path_walk::read_link(here, &target)) return error;
                done.pop_back();
                if (!target.empty() && target.front() == '/') done.clear();
                push_front(target);
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                for (const std::string& rest : pending)
                    if (rest != ".") return ENOTDIR;
            }
        }
        if (out) *out = joined(done);
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int rk_is_acceptable_clnt_root(rk_text root) {
    try {
        std::string normal;
        if (root.is_null() || !normalised(root.view(), &normal) || !text_rule(normal)) return 0;
        // Where the path leads as a whole (an edit inside it), and where a removal of it acts (its
        // directory resolved, its own name kept): both must pass the same rule, and both must stay
        // in the real place of the directory that holds such areas.
        const std::optional<std::string> whole = resolved(normal);
        const std::size_t slash = normal.rfind('/');
        const std::optional<std::string> directory =
            resolved(slash == 0 ? std::string("/") : normal.substr(0, slash));
        const std::optional<std::string> base = resolved(area_base(normal));
        if (!whole || !directory || !base) return 0;
        std::string placed = *directory == "/" ? std::string() : *directory;
        placed.append(normal.substr(slash));
        const std::vector<std::string> forms{normal, *whole, placed};
        for (const std::string& form : forms)
            if (!text_rule(form)) return 0;
        if (!strictly_below(*whole, *base) || !strictly_below(placed, *base)) return 0;
        if (clashes_with_linked_areas(forms)) return 0;
        // Without a link on the way there is nothing to have led elsewhere.
        if (*whole == normal && placed == normal) return 1;
        return links_into_recorded_area(normal, forms) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int rk_is_acceptable_clnt_area(rk_text path) {
    return rk_is_acceptable_clnt_root(path);
}

int rk_is_other_clients_area(rk_text host_text, rk_text path_text) {
    try {
        std::string normal;
        if (!normalised(path_text.view(), &normal)) return 0;
        std::vector<std::string> forms{normal};
        if (std::optional<std::string> real = resolved(normal); real && *real != normal)
            forms.push_back(std::move(*real));
        const std::string host(host_text.view());
        std::ifstream table(kBootparamsTable);
        for (std::string line; std::getline(table, line);) {
            std::istringstream words(line);
            std::string name, word;
            if (!(words >> name) || name.starts_with("#") || name == host) continue;
            while (words >> word) {
                const std::string area = bootparam_area(word);
                if (area.empty()) continue;
                std::vector<std::string> areas{area};
                if (std::optional<std::string> real = resolved(area); real && *real != area)
                    areas.push_back(std::move(*real));
                for (const std::string& form : forms)
                    for (const std::string& a : areas)
                        if (overlaps(form, a)) return 1;
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int rk_is_recorded_clnt_area(rk_text host_text, rk_text path_text) {
    try {
        std::string normal;
        if (!normalised(path_text.view(), &normal)) return 0;
        const std::optional<std::string> real = resolved(normal);
        const auto same = [&](const std::string& other) {
            if (other == normal) return true;
            const std::optional<std::string> other_real = resolved(other);
            return real && other_real && *real == *other_real;
        };
        const std::string host(host_text.view());
        if (host.empty()) return 0;
        {
            std::ifstream table(kBootparamsTable);
            for (std::string line; std::getline(table, line);) {
                std::istringstream words(line);
                std::string name, word;
                if (!(words >> name) || name != host) continue;
                while (words >> word)
                    if (const std::string area = bootparam_area(word); !area.empty() && same(area))
                        return 1;
            }
        }
        // A boot-time share of the path that names the host among its clients.
        std::ifstream shares(RK_DFSTAB);
        for (std::string line; std::getline(shares, line);) {
            std::istringstream words(line);
            std::vector<std::string> all;
            for (std::string w; words >> w;) all.push_back(std::move(w));
            if (all.empty() || all.front().starts_with("#")) continue;
            std::string shared;
            if (!normalised(all.back(), &shared) || !same(shared)) continue;
            for (std::size_t i = 0; i + 1 < all.size(); ++i) {
                if (all[i] != "-o") continue;
                std::istringstream options(all[i + 1]);
                for (std::string option; std::getline(options, option, ',');) {
                    const std::size_t equals = option.find('=');
                    if (equals == std::string::npos) continue;
                    const std::string key = option.substr(0, equals);
                    if (key != "rw" && key != "root") continue;
                    std::istringstream hosts(option.substr(equals + 1));
                    for (std::string h; std::getline(hosts, h, ':');)
                        if (h == host) return 1;
                }
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int rk_refuse_clnt_area_placement(rk_text path_text, int code, const char* name, const char* caller,
                                  rk_log* log) {
    try {
        const auto refuse = [&] {
            if (name)
                rk_log_fmtf(log, code, caller, path_text, name);
            else
                rk_log_fmtf(log, code, caller, path_text);
            return 1;
        };
        std::string normal;
        if (!normalised(path_text.view(), &normal)) return refuse();
        std::vector<std::string> forms{normal};
        if (std::optional<std::string> real = resolved(normal); real && *real != normal)
            forms.push_back(std::move(*real));

        sw_error_info* error = nullptr;
        const sw_service_list* services = rk_list_installed_services(&error);
        if (!services) {
            // Without the list nobody can tell whether the path lies in a service's tree.
            rk_swmgmt_errors(caller, error, log);
            return 1;
        }
        for (const sw_service* s = services->services; s; s = s->next) {
            if (!s->os_name || !s->version) continue;
            const std::string area =
                std::string(RK_EXPORT_DIR) + "/" + create_product_name(s->os_name, s->version);
            std::vector<std::string> areas{area};
            if (std::optional<std::string> real = resolved(area); real && *real != area)
                areas.push_back(std::move(*real));
            for (const std::string& form : forms) {
                for (const std::string& a : areas) {
                    if (overlaps(form, a)) return refuse();
                }
            }
        }

        const std::optional<std::vector<std::string>> mounts = platform::mount_points();
        if (!mounts) {
            rk_log_fmtf(
                log, RK_MSG_ROOT_STAT_FAILED, caller, path_text,
                std::string("the mount table ") + platform::kMountTableFile + " cannot be read");
            return 1;
        }
        for (const std::string& point : *mounts) {
            for (const std::string& form : forms) {
                if (rk_path_at_or_below(point, form)) return refuse();
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
        return 1;
    }
}

// Returns 0 for a path that passes, else logs one message and returns 1. An exists_code of 0 turns
// the existence test off, for a caller whose path may already be there.
int verify_clnt_path(rk_text path, int empty_code, int relative_code, int shallow_code,
                     int exists_code, rk_log* log) {
    const std::string_view p = path.view();
    if (p.empty()) {
        rk_log_fmtf(log, empty_code, "verify_clnt_path", p);
        return 1;
    }
    if (p.front() != '/') {
        rk_log_fmtf(log, relative_code, "verify_clnt_path", p);
        return 1;
    }
    // "/export/root/../../usr" would pass every check of its form and lead the later removal
    // of a client area somewhere else entirely.
    if (rk_path_has_dot_component(p)) {
        rk_log_fmtf(log, empty_code, "verify_clnt_path", p);
        return 1;
    }
    if (exists_code != 0 && entry_exists(std::string(p))) {
        rk_log_fmtf(log, exists_code, "verify_clnt_path", p);
        return 1;
    }
    // At least two components: something other than slashes after the first one.
    std::size_t i = p.find_first_not_of('/');
    // Moves i from the first name to the slash that ends it. "/export/" has only slashes from
    // there and is too shallow; "/export//c1" has a second name and passes.
    if (i != std::string_view::npos) i = p.find('/', i);
    if (i != std::string_view::npos && p.find_first_not_of('/', i) != std::string_view::npos)
        return 0;
    rk_log_fmtf(log, shallow_code, "verify_clnt_paths", p);
    return 1;
}

}  // namespace rkoss
