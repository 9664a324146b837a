/*
 * Checks comma-separated option lists against tables that give the kind of value each option name
 * takes. A list is cut up by parse_options, then first_invalid looks up each option and accepted
 * compares its value with the kind found. Share lists are tested against one table, mount lists
 * against a generic one plus the one for the file system type. The result is the first option that
 * fails, as text for a message, or nothing when the list passes.
 */
#include "options.h"

#include <map>

#include "text.h"

namespace testbed::platform {

namespace {

// With none, even an empty value as in bg= is refused. With optional, a bare name passes but an
// equals sign must be followed by something. The kinds required and number insist on a value, and
// number also on one that parse_number takes.
enum class Value { none, optional, required, number };

using Table = std::map<std::string, Value>;

// A name can have another kind here than for mounts: ro=client passes when sharing, while the
// generic mount table takes ro only without a value.
const Table& share_table() {
    static const Table table = {
        {"rw", Value::optional},     {"ro", Value::optional},    {"root", Value::required},
        {"anon", Value::required},   {"nosuid", Value::none},    {"sec", Value::required},
        {"window", Value::number},   {"public", Value::none},    {"index", Value::required},
        {"log", Value::optional},    {"aclok", Value::none},     {"nosub", Value::none},
        {"none", Value::required},   {"noaclfab", Value::none},  {"root_mapping", Value::required},
        {"uidmap", Value::required}, {"gidmap", Value::required}};
    return table;
}

const Table& generic_mount_table() {
    static const Table table = {
        {"ro", Value::none},     {"rw", Value::none},       {"suid", Value::none},
        {"nosuid", Value::none}, {"devices", Value::none},  {"nodevices", Value::none},
        {"setuid", Value::none}, {"nosetuid", Value::none}, {"exec", Value::none},
        {"noexec", Value::none}, {"nbmand", Value::none},   {"nonbmand", Value::none},
        {"xattr", Value::none},  {"noxattr", Value::none},  {"remount", Value::none},
        {"global", Value::none}, {"noglobal", Value::none}};
    return table;
}

// An unknown type gives null, which first_invalid skips, so only the generic options pass for it.
// The tables are static, so the returned pointers stay valid.
const Table* mount_table(const std::string& fstype) {
    static const Table nfs = {{"bg", Value::none},
                              {"fg", Value::none},
                              {"hard", Value::none},
                              {"soft", Value::none},
                              {"intr", Value::none},
                              {"nointr", Value::none},
                              {"quota", Value::none},
                              {"noquota", Value::none},
                              {"grpid", Value::none},
                              {"noac", Value::none},
                              {"nocto", Value::none},
                              {"public", Value::none},
                              {"llock", Value::none},
                              {"forcedirectio", Value::none},
                              {"noforcedirectio", Value::none},
                              {"largefiles", Value::none},
                              {"nolargefiles", Value::none},
                              {"vers", Value::number},
                              {"proto", Value::required},
                              {"port", Value::number},
                              {"timeo", Value::number},
                              {"retrans", Value::number},
                              {"retry", Value::number},
                              {"rsize", Value::number},
                              {"wsize", Value::number},
                              {"actimeo", Value::number},
                              {"acregmin", Value::number},
                              {"acregmax", Value::number},
                              {"acdirmin", Value::number},
                              {"acdirmax", Value::number},
                              {"sec", Value::required}};
    static const Table ufs = {{"largefiles", Value::none},
                              {"nolargefiles", Value::none},
                              {"logging", Value::none},
                              {"nologging", Value::none},
                              {"intr", Value::none},
                              {"nointr", Value::none},
                              {"onerror", Value::required},
                              {"quota", Value::none},
                              {"rq", Value::none},
                              {"noatime", Value::none},
                              {"dfratime", Value::none},
                              {"nodfratime", Value::none},
                              {"forcedirectio", Value::none},
                              {"noforcedirectio", Value::none}};
    static const Table hsfs = {{"nrr", Value::none},        {"rr", Value::none},
                               {"notraildot", Value::none}, {"nomaplcase", Value::none},
                               {"nojoliet", Value::none},   {"vers", Value::number}};
    static const Table lofs = {{"nosub", Value::none}};
    // The kind of size is required and not number, so a value with a unit such as 512m passes.
    static const Table tmpfs = {{"size", Value::required}, {"mode", Value::number}};
    if (fstype == "nfs") return &nfs;
    if (fstype == "ufs") return &ufs;
    if (fstype == "hsfs") return &hsfs;
    if (fstype == "lofs") return &lofs;
    if (fstype == "tmpfs") return &tmpfs;
    return nullptr;
}

bool accepted(const Option& option, Value kind) {
    switch (kind) {
        case Value::none:
            return !option.value;
        case Value::optional:
            return !option.value || !option.value->empty();
        case Value::required:
            return option.value && !option.value->empty();
        // One leading minus sign is removed before parsing, so actimeo=-1 is tested as 1.
        case Value::number:
            return option.value &&
                   parse_number(option.value->front() == '-' ? option.value->substr(1)
                                                             : *option.value)
                       .has_value();
    }
    return false;
}

// An option passes if at least one table accepts it. For nfs, the list ro,vers=3,bg=1 passes ro
// through the generic table and vers=3 through the nfs one, then returns bg=1, because bg takes no
// value.
std::optional<std::string> first_invalid(const std::string& options,
                                         std::initializer_list<const Table*> tables) {
    for (const auto& option : parse_options(options)) {
        bool ok = false;
        for (const Table* table : tables) {
            if (!table) continue;
            auto it = table->find(option.name);
            if (it != table->end() && accepted(option, it->second)) ok = true;
        }
        if (!ok) return option.value ? option.name + "=" + *option.value : option.name;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Option> parse_options(const std::string& text) {
    std::vector<Option> options;
    if (text.empty()) return options;
    for (const auto& field : split_fields(text, ',')) {
        // Only the first equals sign splits, so sec=a=b has the value a=b. A name with nothing
        // after the sign gets an empty value and a bare name gets none; accepted depends on that
        // difference.
        auto eq = field.find('=');
        if (eq == std::string::npos)
            options.push_back({field, std::nullopt});
        else
            options.push_back({field.substr(0, eq), field.substr(eq + 1)});
    }
    return options;
}

std::optional<std::string> invalid_share_option(const std::string& options) {
    // This is a set optional holding an empty string, so the caller sees a refusal with no option
    // text. For mounts an empty list passes, because parse_options returns no options to test.
    if (options.empty()) return std::string();
    return first_invalid(options, {&share_table()});
}

std::optional<std::string> invalid_mount_option(const std::string& fstype,
                                                const std::string& options) {
    return first_invalid(options, {&generic_mount_table(), mount_table(fstype)});
}

// Compares whole names and ignores values: rw=host counts as rw, while nosuid does not count as
// suid.
bool has_option(const std::string& options, const std::string& name) {
    for (const auto& option : parse_options(options))
        if (option.name == name) return true;
    return false;
}

}  // namespace testbed::platform
