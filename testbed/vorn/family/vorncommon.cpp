// libvorncommon.so: the common calls, and the engine behind the calls that
// libvornsoft.so and libvornsvc.so export.
#include <new>
#include <string>
#include <vector>

#include "../engine/failure.h"
#include "../engine/files.h"
#include "../engine/package.h"
#include "../engine/records.h"
#include "../engine/service.h"
#include "impl.h"

// The process provides these when it wants to hear of package work; a process
// that does not is served all the same.
#pragma weak interactive_pkgadd
#pragma weak interactive_pkgrm
#pragma weak start_pkgadd
#pragma weak end_pkgadd
#pragma weak progress_init
#pragma weak progress_done
#pragma weak progress_cleanup
#pragma weak cleanup_and_exit

namespace {

// Text of the latest failure. As a function-local static it is built on first use, and the pointer
// vorn_last_error hands out is good only until the next guarded call changes the text.
std::string& last_error() {
    static std::string text;
    return text;
}

// Path of the admin file last written by vornimpl_admin_write, empty when there is none.
std::string& admin_file() {
    static std::string path;
    return path;
}

// Backs the pointer get_rootdir returns, so the caller does not own that text and the next call
// overwrites it.
std::string& root_text() {
    static std::string root;
    return root;
}

void set_error(sw_error_info** out, sw_error_info* record) {
    if (out) *out = record;
}

// Runs a call; a failure becomes the error record (when the caller wants one)
// and the fallback result.
template <typename R, typename F>
R guarded(sw_error_info** error, R fallback, F body) {
    // Cleared on entry, so that after a successful call the message is empty and not left over
    // from an earlier one.
    last_error().clear();
    try {
        return body();
    } catch (const vorn::Failure& f) {
        last_error() = f.what();
        // Building the record allocates too. Should that run out of memory, the caller gets a null
        // record and still the fallback result, and no exception crosses into the C caller.
        try {
            set_error(error, vorn::error_record(f));
        } catch (const std::bad_alloc&) {
            set_error(error, nullptr);
        }
    } catch (const std::bad_alloc&) {
        // No record is attempted here, since making one would need the memory that has just run
        // out; callers must expect a failure with a null record.
        last_error() = "out of memory";
        set_error(error, nullptr);
    } catch (const std::exception& e) {
        // Any other standard exception is reported as a file error with its own text as the
        // detail.
        last_error() = e.what();
        try {
            set_error(error,
                      vorn::error_record(vorn::Failure(vorn::kErrFile, {"", e.what()}, e.what())));
        } catch (const std::bad_alloc&) {
            set_error(error, nullptr);
        }
    }
    return fallback;
}

// The symbols are weak, so the address of one that the process does not define is null. Whoever
// uses the result has to test each pointer before calling it.
vorn::Callbacks process_callbacks() {
    vorn::Callbacks cb;
    cb.interactive_pkgadd = &interactive_pkgadd;
    cb.start_pkgadd = &start_pkgadd;
    cb.end_pkgadd = &end_pkgadd;
    cb.progress_init = &progress_init;
    cb.progress_done = &progress_done;
    cb.progress_cleanup = &progress_cleanup;
    cb.cleanup_and_exit = &cleanup_and_exit;
    return cb;
}

}  // namespace

extern "C" {

VORN_EXPORT char* get_rootdir(void) {
    // This call does not go through guarded, so it leaves the last error alone; without memory it
    // returns an empty string, not null.
    try {
        root_text() = vorn::root_prefix();
    } catch (const std::bad_alloc&) {
        root_text().clear();
    }
    return root_text().data();
}

VORN_EXPORT int StringListCount(sw_string_list* list) {
    int n = 0;
    for (; list; list = list->next) ++n;
    return n;
}

const char* vorn_last_error(void) {
    return last_error().c_str();
}

int vorn_records_held(void) {
    return static_cast<int>(vorn::records_held());
}

void vornimpl_unload_media(sw_module* installed) {
    vorn::release_record(installed);
}

void vornimpl_set_is_upgrade(int on) {
    // The mode is kept for the whole process and holds for later calls until it is set again.
    vorn::modes().upgrade = on != 0;
}

void vornimpl_set_disklessclient_mode(void) {
    vorn::modes().diskless = true;
}

void vornimpl_unset_disklessclient_mode(void) {
    vorn::modes().diskless = false;
}

int vornimpl_admin_write(int which, char** settings) {
    // Refused before guarded runs, so a wrong selector or a null array returns -1 without changing
    // the last error.
    if (which != 0 || !settings) return -1;
    return guarded(nullptr, -1, [&] {
        std::vector<std::string> values;
        // Settings are matched to kAdminKeys by position, so the array must have at least that
        // many entries. A null entry stands for an empty setting.
        for (size_t i = 0; i < std::size(vorn::kAdminKeys); ++i)
            values.push_back(settings[i] ? settings[i] : "");
        admin_file() = vorn::write_admin_file(values);
        return 0;
    });
}

char* vornimpl_getset_admin_file(int which) {
    // A nonzero selector forgets the path and returns null; zero returns the path, or null when
    // none is set. The file itself is not touched here.
    if (which != 0) {
        admin_file().clear();
        return nullptr;
    }
    return admin_file().empty() ? nullptr : admin_file().data();
}

sw_module* vornimpl_load_installed(const char* root, int flags) {
    if (!root || !*root) return nullptr;
    return guarded(nullptr, static_cast<sw_module*>(nullptr), [&]() -> sw_module* {
        // Null can mean either that nothing was described or that the call failed; only a failure
        // leaves a text in vorn_last_error.
        auto d = vorn::describe_installed(root, flags);
        return d ? vorn::description_record(*d) : nullptr;
    });
}

int vornimpl_execute_service_modification(sw_mod_spec* request, sw_error_info** error) {
    // Set to null first, so that the caller never reads a stale pointer after success.
    set_error(error, nullptr);
    vorn::Callbacks cb = process_callbacks();
    // The progress calls frame the work: progress_init before it, progress_done only after
    // success, and progress_cleanup on both paths.
    if (cb.progress_init) cb.progress_init();
    bool exhausted = false;
    int rc = guarded(error, 1, [&] {
        try {
            vorn::install_services(vorn::request_from_record(request), vorn::modes(), cb);
        } catch (const std::bad_alloc&) {
            // Noted here because guarded turns every failure into the same result of 1; the
            // rethrow still lets it record the message.
            exhausted = true;
            throw;
        }
        if (cb.progress_done) cb.progress_done();
        return 0;
    });
    if (cb.progress_cleanup) cb.progress_cleanup();
    // Nothing sensible can be reported without memory; the process is given up.
    if (exhausted && cb.cleanup_and_exit) cb.cleanup_and_exit(1);
    return rc;
}

sw_createroot_info* vornimpl_get_createroot_info(sw_service* service, sw_error_info** error) {
    set_error(error, nullptr);
    return guarded(error, static_cast<sw_createroot_info*>(nullptr), [&] {
        // Thrown inside the body so that a null argument reaches the caller as an ordinary error
        // record. The listing calls below check their arguments the same way.
        if (!service) throw vorn::Failure(vorn::kErrIncomplete, {}, "no service entry");
        return vorn::createroot_record(vorn::create_root_info(vorn::service_from_record(service)));
    });
}

void vornimpl_free_createroot_info(sw_createroot_info* info) {
    // Results are handed back through release_record whatever their type, as in the other free
    // calls.
    vorn::release_record(info);
}

sw_service_list* vornimpl_list_installed_services(sw_error_info** error) {
    set_error(error, nullptr);
    return guarded(error, static_cast<sw_service_list*>(nullptr),
                   [&] { return vorn::service_list_record(vorn::installed_services()); });
}

sw_service_list* vornimpl_list_available_services(const char* media, sw_error_info** error) {
    set_error(error, nullptr);
    return guarded(error, static_cast<sw_service_list*>(nullptr), [&] {
        // An empty path is refused like a null one, before the medium is looked at.
        if (!media || !*media) throw vorn::Failure(vorn::kErrRequest, {}, "no media directory");
        return vorn::service_list_record(vorn::available_services(media));
    });
}

void vornimpl_free_service_list(sw_service_list* list) {
    vorn::release_record(list);
}

sw_string_list* vornimpl_list_avail_svc_platforms(const char* media, sw_service* service,
                                                  sw_error_info** error) {
    set_error(error, nullptr);
    return guarded(error, static_cast<sw_string_list*>(nullptr), [&] {
        if (!media || !*media) throw vorn::Failure(vorn::kErrRequest, {}, "no media directory");
        if (!service) throw vorn::Failure(vorn::kErrIncomplete, {}, "no service entry");
        return vorn::string_list_record(
            vorn::available_platforms(media, vorn::service_from_record(service)));
    });
}

sw_string_list* vornimpl_list_installed_svc_platforms(sw_service* service, sw_error_info** error) {
    set_error(error, nullptr);
    return guarded(error, static_cast<sw_string_list*>(nullptr), [&] {
        if (!service) throw vorn::Failure(vorn::kErrIncomplete, {}, "no service entry");
        return vorn::string_list_record(
            vorn::installed_platforms(vorn::service_from_record(service)));
    });
}

void vornimpl_free_platform_list(sw_string_list* list) {
    vorn::release_record(list);
}

void vornimpl_free_error_info(sw_error_info* error) {
    vorn::release_record(error);
}

}  // extern "C"
