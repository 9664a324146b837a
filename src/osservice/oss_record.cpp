/*
 * Fills service records from text and turns their fields back into text. The parsers split an
 * rk_text and store the pieces as optional strings, where an absent piece has no value. The
 * builders join fields into an optional result that they reset first, so a missing value shows
 * there and not in the status. The media path and list functions for records hand the work to
 * general ones that take no record.
 */
#include <rkoss/oss.h>

#include <algorithm>
#include <new>

namespace rkoss {

rk_oss* rk_oss_init(rk_oss* record) {
    // Assigning over the old value releases the strings it held, so the record must be a
    // constructed object and not raw memory.
    if (record) *record = rk_oss{};
    return record;
}

void rk_oss_free(rk_oss* records, int count) {
    if (!records || count < 1) return;
    // Only the contents go; the array itself stays with the caller.
    for (int i = 0; i < count; ++i) records[i] = rk_oss{};
}

void oss_list_free(rk_oss_list* list) {
    if (list) list->reset();
}

// A missing part leaves its field as it was, so start from a cleared record.
// "i386.i86pc.Net_2.5_a" gives isa i386, platform i86pc, os_name Net and version 2.5_a;
// "i386.i86pc" gives only the isa, as no second "." ends the platform.
int rk_parse_platform_spec(rk_oss* record, rk_text text) {
    if (!record || text.is_null() || text.view().empty()) return 0;
    const std::string_view s = text.view();
    record->spec = std::string(s);

    // The ISA and the platform end at a "."; the OS name at the first "_"
    // after them; the version is the rest and may hold "." and "_".
    // The whole text is parsed, however long: cutting it would yield a
    // different version than the one the caller named.
    std::optional<std::string>* fields[] = {&record->isa, &record->platform, &record->os_name};
    const char separators[] = {'.', '.', '_'};
    std::size_t start = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t end = s.find(separators[part], start);
        if (end == std::string_view::npos) {
            if (part == 0) record->isa = std::string(s);  // no "." at all
            return 0;                                     // unfinished part dropped
        }
        // An empty part, as between two dots, stores nothing but still moves the start on.
        if (end > start) *fields[part] = std::string(s.substr(start, end - start));
        start = end + 1;
    }
    if (start < s.size()) record->version = std::string(s.substr(start));
    return 0;
}

// 0 also covers a null or incomplete record, with no value in out; -1 means that memory ran out.
int rk_oss_getplatform(const rk_oss* record, std::optional<std::string>* out) {
    if (!out) return 0;
    out->reset();
    if (!record || !record->isa || !record->platform || !record->os_name || !record->version)
        return 0;
    try {
        *out = *record->isa + "." + *record->platform + "." + *record->os_name + "_" +
               *record->version;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// "a,,b," becomes the three items "a", "" and "b", and "," alone becomes one empty item. Null or
// empty text leaves out without a list. Running out of memory is 1 here, not -1 as in the
// builders.
int rk_parse_cli_list(rk_oss_list* out, rk_text text) {
    if (!out) return 0;
    out->reset();
    if (text.is_null() || text.view().empty()) return 0;
    std::string_view s = text.view();
    if (s.back() == ',') s.remove_suffix(1);  // one trailing comma is ignored
    try {
        std::vector<std::string> items;
        items.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), ',')) + 1);
        std::size_t start = 0;
        while (true) {
            std::size_t comma = s.find(',', start);
            items.emplace_back(s.substr(start, comma == std::string_view::npos ? comma : comma - start));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        *out = std::move(items);
    } catch (const std::bad_alloc&) {
        out->reset();
        return 1;
    }
    return 0;
}

int rk_parse_cluster_list(rk_oss* record, rk_text text) {
    return record ? rk_parse_cli_list(&record->clusters, text) : 0;
}

int rk_parse_locale_list(rk_oss* record, rk_text text) {
    return record ? rk_parse_cli_list(&record->locales, text) : 0;
}

int rk_parse_supported_platforms_list(rk_oss* record, rk_text text) {
    return record ? rk_parse_cli_list(&record->platforms, text) : 0;
}

// An absent list gives no value, a list without items an empty string.
int rk_ossarray_to_list(const rk_oss_list& list, std::optional<std::string>* out) {
    if (!out) return 0;
    out->reset();
    if (!list) return 0;
    try {
        std::size_t size = 0;
        for (const auto& item : *list) size += item.size() + 1;
        std::string joined;
        joined.reserve(size);
        for (const auto& item : *list) {
            // Compares addresses and not texts, so a later item equal to the first still gets its
            // comma.
            if (&item != &list->front()) joined += ',';
            joined += item;
        }
        *out = std::move(joined);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int rk_make_remote_path(rk_text host, rk_text path, std::optional<std::string>* out) {
    if (!out) return 0;
    out->reset();
    if (path.is_null()) return 0;
    try {
        if (host.is_null())
            *out = std::string(path.view());
        else
            *out = std::string(host.view()) + ":" + std::string(path.view());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// Splits at the first ":", so "srv:/a:b" gives srv and "/a:b". Without one the whole text is the
// path and the host loses its value. Null or empty text leaves both outputs untouched.
int rk_parse_remote_path(rk_text text, std::optional<std::string>* host,
                         std::optional<std::string>* path) {
    if (text.is_null() || text.view().empty()) return 0;
    const std::string_view s = text.view();
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) {
        if (host) host->reset();
        if (path) *path = std::string(s);
    } else {
        if (host) *host = std::string(s.substr(0, colon));
        if (path) *path = std::string(s.substr(colon + 1));
    }
    return 0;
}

int rk_oss_getmediapath(const rk_oss* record, std::optional<std::string>* out) {
    if (!record) {
        if (out) out->reset();
        return 0;
    }
    return rk_make_remote_path(record->media_host, record->media_path, out);
}

int rk_parse_media_path(rk_oss* record, rk_text text) {
    if (!record) return 0;
    // Cleared here because rk_parse_remote_path keeps old values when the text is null or empty.
    record->media_host.reset();
    record->media_path.reset();
    return rk_parse_remote_path(text, &record->media_host, &record->media_path);
}

int rk_verify_oss_data(const rk_oss* record, int code, rk_log* log) {
    // Tests that the four fields have values, not what they hold; a null record counts as
    // incomplete.
    if (record && record->os_name && record->version && record->isa && record->platform) return 0;
    const char* spec = record && record->spec ? record->spec->c_str() : "";
    rk_log_fmtf(log, code, "rk_verify_oss_data", spec);
    return 1;
}

const char* rk_get_default_client_root() { return RK_DEFAULT_CLIENT_ROOT; }
const char* rk_get_default_clone_root() { return RK_DEFAULT_CLONE_ROOT; }
const char* rk_get_default_swap_root() { return RK_DEFAULT_SWAP_ROOT; }
const char* rk_get_default_dump_root() { return RK_DEFAULT_DUMP_ROOT; }

std::string rk_clonepath(rk_text os_name, rk_text version, rk_text platform) {
    std::string path(RK_DEFAULT_CLONE_ROOT);
    path += "/clone/";
    path += os_name.view();
    path += '_';
    path += version.view();
    path += '/';
    path += platform.view();
    return path;
}

}  // namespace rkoss
