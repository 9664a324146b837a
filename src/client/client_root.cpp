#include <dirent.h>
#include <rkoss/client_root.h>

#include <cerrno>
#include <memory>

namespace rkoss {

int get_parent_directory(rk_text path, std::string* out) {
    std::string p(path.view());
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return 1;
    std::string parent = p.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    if (parent.empty()) return 1;
    if (out) *out = std::move(parent);
    return 0;
}

int is_empty_dir(rk_text path) {
    const std::string p(path.view());
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(p.c_str()), ::closedir);
    if (!dir) return -1;
    int entries = 0;
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        (void)e;
        if (++entries > 2) return 0;
    }
    // A read error part way leaves the count unknown.
    if (errno != 0) return -1;
    return entries == 2 ? 1 : 0;
}

}  // namespace rkoss
