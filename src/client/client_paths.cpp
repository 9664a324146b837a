/*
 * Answers questions about client root paths, clone areas and patching markers, some from the text
 * of a path alone and some from the file system. The int results differ in sense: check_root and
 * verify_clnt_path give 0 for a path that passes, the other tests give 1 for yes.
 * rk_is_acceptable_clnt_root judges the text alone and builds on rk_path_at_or_below, while
 * verify_clnt_path logs the reason for a refusal under codes its caller chooses.
 */
#include <dirent.h>
#include <rkoss/client.h>
#include <rkoss/message_codes.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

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
    "/usr", "/etc", "/var", "/opt", "/export/exec", "/export/root/clone",
};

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

int rk_is_acceptable_clnt_root(rk_text root) {
    const std::string_view given = root.view();
    if (root.is_null() || given.empty() || given.front() != '/' ||
        given.find('\0') != std::string_view::npos)
        return 0;
    // Components without the empty ones that repeated or trailing "/" make.
    std::string normal;
    int components = 0;
    std::size_t start = 0;
    while (start < given.size()) {
        std::size_t end = given.find('/', start);
        if (end == std::string_view::npos) end = given.size();
        const std::string_view part = given.substr(start, end - start);
        if (part == "." || part == "..") return 0;
        if (!part.empty()) {
            // "//export///c1/" becomes "/export/c1" with a count of 2, so extra slashes neither
            // hide a server area nor add depth.
            normal.append("/").append(part);
            ++components;
        }
        start = end + 1;
    }
    if (components < 2) return 0;
    // The arguments are turned round here: an area at or below the root means that the root is
    // that area or one of its ancestors. "/export/root" is refused, while "/export/root/c1" goes
    // on to the next test.
    for (std::string_view area : kServerAreas)
        if (rk_path_at_or_below(area, normal)) return 0;
    for (std::string_view tree : kServerTrees)
        if (rk_path_at_or_below(normal, tree)) return 0;
    return 1;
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
