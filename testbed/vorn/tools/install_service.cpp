// install-service: installs OS services from a medium through the replacement
// install library, the way the OS service add does, without the management
// library; optionally builds their clone areas too. Tests use it to prepare a
// server.
//
//   install-service -d MEDIUM [-l LOCALE]... [-m METACLUSTER]... [--clone]
//                   [--no-diskless] [--no-upgrade] [--trace-callbacks] [--decline N] SPEC...
//
// SPEC is a platform spec such as sparc.kel4u.Tembrel_10. Exit status 0, or 1
// with the family's error record printed.
#include <dlfcn.h>
#include <getopt.h>
#include <rkoss/vorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../engine/clone.h"
#include "../engine/failure.h"

namespace {
// --trace-callbacks names every callback on standard error; --decline N makes
// the Nth start_pkgadd decline its package.
bool trace_callbacks = false;
// Zero declines nothing, because the count it is compared with is already 1 at the first package.
int decline_at = 0;
// Packages started so far, over all services of the run.
int started = 0;

void trace(const char* name) {
    if (trace_callbacks) std::fprintf(stderr, "callback %s\n", name);
}
}  // namespace

// The process's side of the family's callbacks: as the management library
// has them, nothing to show and nothing to refuse, unless a test asks.
#define CALLBACK extern "C" __attribute__((visibility("default")))
// These functions need C linkage and default visibility, so that the weak references of the same
// names in libvorncommon.so can find them in this program.
CALLBACK void interactive_pkgadd(void) {
    trace("interactive_pkgadd");
}
CALLBACK void interactive_pkgrm(void) {
    trace("interactive_pkgrm");
}
CALLBACK int start_pkgadd(void) {
    trace("start_pkgadd");
    // Returning 0 declines the package. With --decline 2 the first call returns 1, the second 0
    // and the third 1 again.
    return ++started == decline_at ? 0 : 1;
}
CALLBACK int end_pkgadd(void) {
    trace("end_pkgadd");
    return 1;
}
CALLBACK void progress_init(void) {
    trace("progress_init");
}
CALLBACK void progress_done(void) {
    trace("progress_done");
}
CALLBACK void progress_cleanup(void) {
    trace("progress_cleanup");
}
CALLBACK void cleanup_and_exit(int status) {
    std::fprintf(stderr, "install-service: the install library gave up (status %d)\n", status);
    std::fflush(stderr);
    // Ends the process at once, without running destructors or exit handlers, so control does not
    // return to the library that gave up.
    std::_Exit(2);
}

namespace {

// Load order, with libvorncommon.so first because the others forward to it. main picks handles by
// position, 0 for the common library, 8 for libvornsoft.so and 9 for libvornsvc.so, so a change to
// this list must be matched there.
const char* const kLibraries[] = {"libvorncommon.so",  "libsrvadm.so.1",     "libsrvdevinfo.so.1",
                                  "libsrvvolume.so.1", "libsrvzonecfg.so.1", "libvornzones.so",
                                  "libvornstore.so",   "libvornapp.so",      "libvornsoft.so",
                                  "libvornsvc.so"};

// Returns 2 so that main can pass it on as the exit status, apart from the 1 of a failed
// installation.
int usage() {
    std::fprintf(
        stderr,
        "usage: install-service -d MEDIUM [-l LOCALE]... [-m METACLUSTER]... [--clone]\n"
        "                       [--no-diskless] [--no-upgrade] [--trace-callbacks] [--decline N]\n"
        "                       SPEC...\n"
        "  SPEC: ISA.PLATFORM.OS_VERSION, e.g. sparc.kel4u.Tembrel_10\n");
    return 2;
}

struct Spec {
    std::string os, version, isa, platform;
};

// Splits at the first two dots and then at the first underscore after them. In
// sparc.kel4u.Tembrel_10 the dots are at 5 and 11, which gives sparc, kel4u and Tembrel_10, and
// the last becomes Tembrel and 10. A version may therefore contain dots and underscores, an OS
// name neither.
bool parse_spec(const std::string& text, Spec& s) {
    size_t d1 = text.find('.');
    // A missing first dot is carried over as npos, so that one test below covers both.
    size_t d2 = d1 == std::string::npos ? d1 : text.find('.', d1 + 1);
    if (d2 == std::string::npos) return false;
    std::string product = text.substr(d2 + 1);
    size_t us = product.find('_');
    // Both sides of the underscore must be non-empty: "_10" and "Tembrel_" are refused.
    if (us == std::string::npos || us == 0 || us + 1 == product.size()) return false;
    s = {product.substr(0, us), product.substr(us + 1), text.substr(0, d1),
         text.substr(d1 + 1, d2 - d1 - 1)};
    return !s.isa.empty() && !s.platform.empty();
}

// Gives the C records a writable pointer to a string that outlives the call. A deque does not move
// its elements when it grows at the end, so earlier pointers stay good; a vector could move short
// strings along with their characters.
char* text(std::deque<std::string>& store, const std::string& s) {
    store.push_back(s);
    return store.back().data();
}

void print_error(const sw_error_info* e, const char* detail) {
    // A failure may come without a record, for instance when memory ran out.
    if (!e) {
        std::fprintf(stderr, "install-service: the installation failed without an error record\n");
    } else if (e->kind == 1) {
        // The kind decides which member of details may be read: the space list for kind 1, the
        // texts for kinds 2 and 9. For other kinds only the number is printed.
        std::fprintf(stderr, "install-service: not enough space (error kind 1)\n");
        for (const sw_space_entry* s = e->details.space; s; s = s->next)
            std::fprintf(stderr, "  %s for %s: %lld KB available, %lld KB needed%s\n",
                         s->text1 ? s->text1 : "", s->text2 ? s->text2 : "", s->first, s->second,
                         s->flag ? " (cannot be used)" : "");
    } else {
        std::fprintf(stderr, "install-service: the installation failed (error kind %d)", e->kind);
        if ((e->kind == 2 || e->kind == 9) && e->details.texts)
            for (const char* t : e->details.texts->text)
                if (t) std::fprintf(stderr, " [%s]", t);
        std::fprintf(stderr, "\n");
    }
    if (detail && *detail) std::fprintf(stderr, "  %s\n", detail);
}

}  // namespace

int main(int argc, char** argv) {
    std::string medium;
    std::vector<std::string> locales, metaclusters;
    bool clone = false, diskless = true, upgrade = true;
    // Options without a short form start at 256, above any character value, so they cannot collide
    // with 'd', 'l' or 'm'.
    enum { kClone = 256, kNoDiskless, kNoUpgrade, kTrace, kDecline };
    static const option options[] = {{"medium", required_argument, nullptr, 'd'},
                                     {"locale", required_argument, nullptr, 'l'},
                                     {"metacluster", required_argument, nullptr, 'm'},
                                     {"clone", no_argument, nullptr, kClone},
                                     {"no-diskless", no_argument, nullptr, kNoDiskless},
                                     {"no-upgrade", no_argument, nullptr, kNoUpgrade},
                                     {"trace-callbacks", no_argument, nullptr, kTrace},
                                     {"decline", required_argument, nullptr, kDecline},
                                     {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = ::getopt_long(argc, argv, "d:l:m:", options, nullptr)) != -1) {
        switch (c) {
            case 'd':
                medium = optarg;
                break;
            case 'l':
                locales.push_back(optarg);
                break;
            case 'm':
                metaclusters.push_back(optarg);
                break;
            case kClone:
                clone = true;
                break;
            case kNoDiskless:
                diskless = false;
                break;
            case kNoUpgrade:
                upgrade = false;
                break;
            case kTrace:
                trace_callbacks = true;
                break;
            case kDecline:
                // Text that is not a number becomes 0, which declines nothing.
                decline_at = std::atoi(optarg);
                break;
            default:
                return usage();
        }
    }
    // getopt_long leaves optind at the first argument that is not an option, so this asks for at
    // least one spec.
    if (medium.empty() || optind >= argc) return usage();
    std::vector<Spec> specs;
    // All specs are parsed before a library is loaded, so a malformed one ends the run with
    // nothing installed.
    for (int i = optind; i < argc; ++i) {
        Spec s;
        if (!parse_spec(argv[i], s)) {
            std::fprintf(stderr, "install-service: %s is not a platform spec\n", argv[i]);
            return usage();
        }
        specs.push_back(s);
    }

    // The family, opened as the management library opens it.
    std::vector<void*> handles;
    for (const char* name : kLibraries) {
        // RTLD_GLOBAL makes each library's symbols available to those loaded after it, and
        // RTLD_LAZY puts off binding functions until they are first called.
        void* h = ::dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
        if (!h) {
            std::fprintf(stderr, "install-service: cannot load %s: %s\n", name, ::dlerror());
            return 1;
        }
        handles.push_back(h);
    }
    void* soft = handles[8];
    void* svc = handles[9];
    auto execute = reinterpret_cast<vorn_execute_service_modification_fn>(
        ::dlsym(svc, "execute_service_modification"));
    auto set_upgrade = reinterpret_cast<vorn_set_is_upgrade_fn>(::dlsym(soft, "set_is_upgrade"));
    auto set_diskless =
        reinterpret_cast<vorn_set_disklessclient_mode_fn>(::dlsym(soft, "set_disklessclient_mode"));
    auto unset_diskless = reinterpret_cast<vorn_unset_disklessclient_mode_fn>(
        ::dlsym(soft, "unset_disklessclient_mode"));
    auto last_error = reinterpret_cast<const char* (*)()>(::dlsym(handles[0], "vorn_last_error"));
    // vorn_last_error is left out of this test: it only adds detail to a message, and its pointer
    // is checked where it is used.
    if (!execute || !set_upgrade || !set_diskless || !unset_diskless) {
        std::fprintf(stderr, "install-service: the install library lacks a call\n");
        return 1;
    }

    // One media entry with every service, locales and metaclusters per service.
    std::deque<std::string> store;
    // The records link to one another by address, so they too are kept in deques, where adding an
    // entry leaves the earlier ones in place.
    std::deque<sw_service> services;
    std::deque<sw_locale> locale_entries;
    std::deque<sw_metacluster> metacluster_entries;
    sw_media media{};
    media.mode = SW_MEDIA_MODE_INSTALL;
    media.path = text(store, medium);
    // Each tail points at the link to fill next, at first the list head in media and then the next
    // field of the last entry. This keeps the order of the command line and needs no special case
    // for an empty list.
    sw_service** service_tail = &media.services;
    sw_locale** locale_tail = &media.locales;
    sw_metacluster** metacluster_tail = &media.metaclusters;
    for (const auto& s : specs) {
        services.push_back({nullptr, text(store, s.os), text(store, s.version), text(store, s.isa),
                            text(store, s.platform), 0});
        *service_tail = &services.back();
        service_tail = &services.back().next;
        // Locales and metaclusters name the OS, version and ISA they belong to, so they are
        // repeated for each spec: two specs with three locales make six locale entries.
        for (const auto& l : locales) {
            locale_entries.push_back({nullptr, text(store, l), 0, text(store, s.os),
                                      text(store, s.version), text(store, s.isa)});
            *locale_tail = &locale_entries.back();
            locale_tail = &locale_entries.back().next;
        }
        for (const auto& m : metaclusters) {
            metacluster_entries.push_back({nullptr, text(store, m), 0, text(store, s.os),
                                           text(store, s.version), text(store, s.isa)});
            *metacluster_tail = &metacluster_entries.back();
            metacluster_tail = &metacluster_entries.back().next;
        }
    }
    // The request only points at media, which in turn points into the deques, so all of them must
    // live until execute returns.
    sw_mod_spec request{SW_MOD_ADD, &media};

    // The modes are process-wide state in the library and must be set before execute; they are put
    // back afterwards whether or not it succeeded.
    set_upgrade(upgrade ? 1 : 0);
    if (diskless) set_diskless();
    sw_error_info* error = nullptr;
    int rc = execute(&request, &error);
    if (diskless) unset_diskless();
    set_upgrade(0);
    if (rc != 0) {
        // The message is read before any other library call could clear it.
        print_error(error, last_error ? last_error() : nullptr);
        return 1;
    }

    // Clone areas are built only after all services are installed, through the engine directly and
    // not through the loaded libraries. The first failure ends the run with status 1, and the
    // services stay installed.
    if (clone) {
        try {
            for (const auto& s : specs) {
                // A clone request takes one metacluster: the first given on the command line, or
                // an empty string when there was none.
                vorn::CloneRequest r{s.os, s.version, s.isa, s.platform,
                                     metaclusters.empty() ? std::string() : metaclusters.front()};
                vorn::build_clone_area(r);
            }
        } catch (const vorn::Failure& f) {
            std::fprintf(stderr, "install-service: the clone area cannot be built: %s\n", f.what());
            return 1;
        }
    }
    return 0;
}
