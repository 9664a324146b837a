#include "softinfo.h"

#include <sys/stat.h>

#include <algorithm>

#include "failure.h"
#include "files.h"

namespace vorn {

PlatformGroup* ServiceDescription::group(const std::string& isa) {
    for (auto& g : groups)
        if (g.isa == isa) return &g;
    return nullptr;
}

const PlatformGroup* ServiceDescription::group(const std::string& isa) const {
    for (const auto& g : groups)
        if (g.isa == isa) return &g;
    return nullptr;
}

std::optional<std::string> ServiceDescription::usr_path(const std::string& isa) const {
    for (const auto& u : usr_paths)
        if (u.arch == isa + ".all") return u.path;
    return std::nullopt;
}

std::optional<std::string> ServiceDescription::kvm_path(const std::string& isa,
                                                        const std::string& platform) const {
    for (const auto& k : kvm_paths)
        if (k.arch == isa + "." + platform) return k.path;
    return std::nullopt;
}

std::string template_name(const std::string& pkg, const std::string& version,
                          const std::string& arch) {
    return pkg + "_" + version + "_" + arch;
}

namespace {

std::optional<ArchPath> arch_path(const std::string& value) {
    size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return ArchPath{value.substr(0, colon), value.substr(colon + 1)};
}

}  // namespace

ServiceDescription parse_service_description(const std::string& nv, const std::string& text) {
    ServiceDescription d;
    d.nv = nv;
    std::vector<ArchPath> spooled_roots;
    struct RootLine {
        std::string arch, pkg, name, version, raw;
    };
    std::vector<RootLine> roots;
    std::vector<std::vector<std::string>> members;  // PLATFORM_MEMBER lines per group
    for (const auto& raw : lines(text)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            d.loose.push_back(line);
            continue;
        }
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "PLATFORM_GROUP") {
            size_t colon = value.find(':');
            PlatformGroup g{value.substr(0, colon), {}, {}, {}};
            if (colon != std::string::npos)
                for (const auto& p : split(value.substr(colon + 1), ','))
                    if (!p.empty()) g.platforms.push_back(p);
            d.groups.push_back(std::move(g));
            members.emplace_back();
            continue;
        }
        if (!d.groups.empty()) {
            PlatformGroup& g = d.groups.back();
            if (key == "PLATFORM_MEMBER") {
                members[d.groups.size() - 1].push_back(value);
            } else if (key == "LOCALE") {
                g.locales.push_back(value);
            } else if (key == "METACLUSTER") {
                g.metaclusters.push_back(value);
            }
            continue;
        }
        if (key == "USR_PATH" || key == "KVM_PATH" || key == "SPOOLED_ROOT") {
            auto ap = arch_path(value);
            if (!ap) {
                d.loose.push_back(line);
                continue;
            }
            if (key == "USR_PATH")
                d.usr_paths.push_back(*ap);
            else if (key == "KVM_PATH")
                d.kvm_paths.push_back(*ap);
            else
                spooled_roots.push_back(*ap);
        } else if (key == "ROOT") {
            auto ap = arch_path(value);
            auto fields = ap ? split(ap->path, ',') : std::vector<std::string>{};
            if (fields.size() < 3) {
                d.loose.push_back(line);
                continue;
            }
            // The name in the middle may itself hold commas.
            std::vector<std::string> middle(fields.begin() + 1, fields.end() - 1);
            roots.push_back({ap->arch, fields.front(), join(middle, ","), fields.back(), line});
        } else {
            d.header.push_back({key, value});
        }
    }
    // The members name the platforms; the group line only sums them up.
    for (size_t i = 0; i < d.groups.size(); ++i)
        if (!members[i].empty()) d.groups[i].platforms = members[i];
    // A spooled package is a ROOT line with the SPOOLED_ROOT line of its template.
    std::vector<bool> used(spooled_roots.size(), false);
    for (const auto& r : roots) {
        bool paired = false;
        for (size_t i = 0; i < spooled_roots.size() && !paired; ++i) {
            if (used[i] || spooled_roots[i].arch != r.arch) continue;
            if (base_of(spooled_roots[i].path) != template_name(r.pkg, r.version, r.arch)) continue;
            used[i] = true;
            paired = true;
            d.spooled.push_back({r.arch, spooled_roots[i].path, r.pkg, r.name, r.version});
        }
        if (!paired) d.loose.push_back(r.raw);
    }
    for (size_t i = 0; i < spooled_roots.size(); ++i)
        if (!used[i])
            d.loose.push_back("SPOOLED_ROOT=" + spooled_roots[i].arch + ":" +
                              spooled_roots[i].path);
    return d;
}

std::string render_service_description(const ServiceDescription& d) {
    std::string out = render_key_values(d.header);
    for (const auto& u : d.usr_paths) out += "USR_PATH=" + u.arch + ":" + u.path + "\n";
    for (const auto& k : d.kvm_paths) out += "KVM_PATH=" + k.arch + ":" + k.path + "\n";
    for (const auto& s : d.spooled) {
        out += "SPOOLED_ROOT=" + s.arch + ":" + s.template_path + "\n";
        out += "ROOT=" + s.arch + ":" + s.pkg + "," + s.name + "," + s.version + "\n";
    }
    for (const auto& l : d.loose) out += l + "\n";
    for (const auto& g : d.groups) {
        out += "PLATFORM_GROUP=" + g.isa + ":" + join(g.platforms, ",") + "\n";
        for (const auto& p : g.platforms) out += "PLATFORM_MEMBER=" + p + "\n";
        for (const auto& l : g.locales) out += "LOCALE=" + l + "\n";
        for (const auto& m : g.metaclusters) out += "METACLUSTER=" + m + "\n";
    }
    return out;
}

std::optional<std::string> find_softinfo_dir(const std::string& root) {
    for (const char* dir : {kServicesDir, kSoftinfoDir}) {
        std::string path = root + dir;
        if (is_directory(path)) return path;
    }
    return std::nullopt;
}

std::string softinfo_dir_for_writing(const std::string& root) {
    return find_softinfo_dir(root).value_or(root + kServicesDir);
}

std::vector<ServiceDescription> read_services(const std::string& root) {
    std::vector<ServiceDescription> out;
    auto dir = find_softinfo_dir(root);
    if (!dir) return out;
    auto names = list_directory(*dir);
    if (!names) return out;
    for (const auto& name : *names) {
        // Only product names: the directory also holds other release files.
        size_t us = name.find('_');
        if (us == std::string::npos || us == 0 || us + 1 == name.size() || name[0] == '.') continue;
        std::string path = *dir + "/" + name;
        auto st = stat_path(path);
        if (!st || !S_ISREG(st->st_mode)) continue;
        ServiceDescription d = parse_service_description(name, read_file(path));
        if (d.os().empty() || d.version().empty()) continue;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace vorn
