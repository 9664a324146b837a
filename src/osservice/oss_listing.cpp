/*
 * Turns the install library's list of OS services into records, either for the services installed
 * on the server or for those a medium offers. rkossls_internal does the work for both: each list
 * entry becomes one record with its names, its platforms and the locales and metaclusters that
 * match it. The diskless listing then narrows the installed records to those that have a clone
 * area. Outputs are written only once the records are complete, so a listing that fails leaves the
 * caller's data alone.
 */
#include <rkoss/clone_area_build.h>
#include <rkoss/install_library.h>
#include <rkoss/oss_listing.h>

#include <sys/stat.h>

#include <new>

namespace rkoss {

namespace {

// Unset on either side is no match, so a record without a version, for instance, takes no names at
// all.
bool same(const char* a, const std::optional<std::string>& b) { return a && b && *b == a; }

// Locale and metacluster entries share their layout; both lists are filled alike.
template <typename Entry>
int add_matching_names(rk_oss* record, rk_oss_list* field, const Entry* chain, rk_log* log,
                       const char* caller) {
    // The outcomes differ: no chain leaves the field unset, a chain without a match leaves an
    // empty list, and a matching entry without a name returns 1 with the names gathered so far.
    // The record's own names must be set before the call.
    field->reset();
    if (!chain) return 0;
    try {
        std::size_t members = 0;
        for (const Entry* e = chain; e; e = e->next) ++members;
        std::vector<std::string> names;
        names.reserve(members);
        for (const Entry* e = chain; e; e = e->next) {
            if (!same(e->os_name, record->os_name) || !same(e->version, record->version) ||
                !same(e->isa, record->isa))
                continue;
            if (!e->name) {
                *field = std::move(names);
                return 1;
            }
            names.emplace_back(e->name);
        }
        *field = std::move(names);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, caller);
        return 1;
    }
    return 0;
}

std::optional<std::string> copy_text(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

const char* or_empty(const std::optional<std::string>& s) { return s ? s->c_str() : ""; }

}  // namespace

// Walks no further than the shorter of the counted length and the chain itself. A null text or
// lack of memory returns 1 with the record's platforms unchanged, since the names are moved in
// last.
int rk_oss_add_platformlist(rk_oss* record, sw_string_list* platforms, rk_log* log) {
    try {
        const int count = rk_StringListCount(platforms);
        std::vector<std::string> names;
        names.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        const sw_string_list* p = platforms;
        for (int i = 0; i < count && p; ++i, p = p->next) {
            if (!p->text) return 1;
            names.emplace_back(p->text);
        }
        record->platforms = std::move(names);
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rk_oss_add_platformlist");
        return 1;
    }
    return 0;
}

int rk_oss_add_localelist(rk_oss* record, const sw_locale* chain, rk_log* log) {
    return add_matching_names(record, &record->locales, chain, log, "rk_oss_add_localelist");
}

int rk_oss_add_clusterlist(rk_oss* record, const sw_metacluster* chain, rk_log* log) {
    return add_matching_names(record, &record->clusters, chain, log, "rk_oss_add_clusterlist");
}

int rkossls_internal(std::vector<rk_oss>* out, int* count, int mode, const char* media,
                     rk_log* log) {
    constexpr const char* kCaller = "rkossls_internal";
    sw_error_info* error = nullptr;
    sw_service_list* list = nullptr;
    if (mode == RK_OSSLS_INSTALLED) {
        list = rk_list_installed_services(&error);
    } else if (mode == RK_OSSLS_MEDIA) {
        if (!media || !*media) {
            rk_log_fmtf(log, RK_MSG_MEDIA_DIR_MISSING, kCaller, "dirpath");
            return 1;
        }
        list = rk_list_available_services(media, &error);
    } else {
        rk_log_fmtf(log, RK_MSG_VALUE_REFUSED, kCaller, mode, "clientflag");
        return 1;
    }
    // error is captured by reference, so the one helper serves a failed list as well as a failed
    // platform lookup later on.
    auto library_failed = [&] {
        if (error)
            rk_swmgmt_errors(kCaller, error, log);
        else
            rk_log_fmtf(log, RK_MSG_SWLIB_CALL_FAILED, kCaller, "-1");
        return 1;
    };
    if (!list) return library_failed();
    // An empty list is logged but succeeds with zero records; a negative count fails and leaves
    // the outputs alone.
    if (list->count <= 0) {
        rk_log_fmtf(log, RK_MSG_NO_OS_SERVICE, kCaller);
        if (list->count < 0) return 1;
        if (out) out->clear();
        if (count) *count = 0;
        return 0;
    }
    const sw_service* first = list->services;
    if (!first || !first->os_name || !first->version || !first->isa || !first->platform) {
        sw_error_info incomplete{4, {}};
        rk_swmgmt_errors(kCaller, &incomplete, log);
        return 1;
    }

    std::vector<rk_oss> records;
    try {
        // The count sets the number of records and the chain is walked beside it: a count of 3
        // with two entries fails on the third record, while entries beyond the count are ignored.
        records.resize(static_cast<std::size_t>(list->count));
        sw_service* entry = list->services;
        for (rk_oss& record : records) {
            // A chain shorter than its count leaves records without a service.
            if (!entry || !entry->os_name || !entry->version || !entry->isa || !entry->platform) {
                rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kCaller);
                return 1;
            }
            // Cleared so that library_failed cannot report an error left from an earlier call.
            error = nullptr;
            sw_string_list* platforms = mode == RK_OSSLS_INSTALLED
                                            ? rk_list_installed_svc_platforms(entry, &error)
                                            : rk_list_avail_svc_platforms(media, entry, &error);
            if (!platforms) return library_failed();
            // The names go in before the lists, because the locale and metacluster entries are
            // matched against them.
            record.os_name = copy_text(entry->os_name);
            record.version = copy_text(entry->version);
            record.isa = copy_text(entry->isa);
            record.platform = copy_text(entry->platform);
            if (rk_oss_add_platformlist(&record, platforms, log) != 0 ||
                rk_oss_add_localelist(&record, list->locales, log) != 0 ||
                rk_oss_add_clusterlist(&record, list->metaclusters, log) != 0)
                return 1;
            rkstubfreedebug();  // the platform chain stays with the family
            entry = entry->next;
        }
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, kCaller);
        return 1;
    }
    rkstubfreedebug();  // so does the service list
    if (count) *count = static_cast<int>(records.size());
    if (out) *out = std::move(records);
    return 0;
}

int cln_exists(const char* os_name, const char* version, const char* platform) {
    return rk_clone_area_complete(os_name, version, platform);
}

// Gives one line per record for the message about missing clone areas: sparc, sun4u, Solaris and 9
// become sparc.sun4u.Solaris_9. Unset names come out empty, and running out of memory gives no
// text.
std::optional<std::string> svc_to_string(const std::vector<rk_oss>& records, int count) {
    try {
        std::string text;
        for (int i = 0; i < count && i < static_cast<int>(records.size()); ++i) {
            const rk_oss& r = records[static_cast<std::size_t>(i)];
            text += std::string(or_empty(r.isa)) + "." + or_empty(r.platform) + "." +
                    or_empty(r.os_name) + "_" + or_empty(r.version) + "\n";
        }
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// If all records have a clone area they stay as they are; if none has one, the result is 1 with a
// message. An empty listing returns 0, so having no services is no failure, but having services
// without a single clone area is.
int rkossls_clones(std::vector<rk_oss>* records, int* count, rk_log* log) {
    if (!records || !count || *count == 0) return 0;
    const int n = std::min(*count, static_cast<int>(records->size()));
    std::vector<bool> has_clone(static_cast<std::size_t>(n));
    int with_clone = 0;
    for (int i = 0; i < n; ++i) {
        const rk_oss& r = (*records)[static_cast<std::size_t>(i)];
        // Exactly 1 counts as a clone area; another result leaves the record out.
        has_clone[static_cast<std::size_t>(i)] =
            cln_exists(or_empty(r.os_name), or_empty(r.version), or_empty(r.platform)) == 1;
        if (has_clone[static_cast<std::size_t>(i)]) ++with_clone;
    }
    if (with_clone == n) return 0;
    if (with_clone == 0) {
        std::optional<std::string> text = svc_to_string(*records, n);
        if (text)
            rk_log_fmtf(log, RK_MSG_NO_CLONE_AREAS, "rkossls_clones", *text);
        else
            rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rkossls_clones");
        return 1;
    }
    try {
        std::vector<rk_oss> kept;
        kept.reserve(static_cast<std::size_t>(with_clone));
        for (int i = 0; i < n; ++i) {
            if (!has_clone[static_cast<std::size_t>(i)]) continue;
            const rk_oss& r = (*records)[static_cast<std::size_t>(i)];
            // Just the four names are carried over, so the kept records have no platform, locale
            // or metacluster lists, unlike when nothing is dropped.
            rk_oss names;
            names.os_name = r.os_name;
            names.version = r.version;
            names.isa = r.isa;
            names.platform = r.platform;
            kept.push_back(std::move(names));
        }
        *records = std::move(kept);
        *count = with_clone;
    } catch (const std::bad_alloc&) {
        rk_log_fmtf(log, RK_MSG_INTERNAL_ERROR, "rkossls_clones");
        return 1;
    }
    return 0;
}

// Works on local records, since rkossls_clones changes them in place; the caller sees them only
// when both steps succeed.
int rkossls_diskless(std::vector<rk_oss>* out, int* count, rk_mgmt_context* context) {
    rk_log* log = rk_mgmt_context_getlog(context);
    std::vector<rk_oss> records;
    int n = 0;
    if (rkossls_internal(&records, &n, RK_OSSLS_INSTALLED, nullptr, log) != 0) return 1;
    if (rkossls_clones(&records, &n, log) != 0) return 1;
    if (out) *out = std::move(records);
    if (count) *count = n;
    return 0;
}

int rkossls_media(std::vector<rk_oss>* out, int* count, const char* media,
                  rk_mgmt_context* context) {
    return rkossls_internal(out, count, RK_OSSLS_MEDIA, media, rk_mgmt_context_getlog(context)) == 0
               ? 0
               : 1;
}

}  // namespace rkoss
