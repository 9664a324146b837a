// Helpers for tests that need OS media and installed OS services on the
// simulated server: building media with make-media, installing services (and
// their clone areas) with install-service, and calling the replacement install
// library directly, opened by file name the way the management library opens it.
#pragma once

#include <dlfcn.h>
#include <rkoss/vorn.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "testbed/testbed.h"

namespace vorn_test {

inline constexpr const char* kMakeMedia = "/usr/lib/testbed/vorn/make-media";
inline constexpr const char* kInstallService = "/usr/lib/testbed/vorn/install-service";

// Runs a command line for the test itself (not recorded in the journal);
// throws testbed::Error with its output when it fails.
inline std::string must(const std::string& command) {
    testbed::Result r = testbed::sh(command);
    if (r.status != 0)
        throw testbed::Error(command + " failed with status " + std::to_string(r.status) + ":\n" +
                             r.output);
    return r.output;
}

// Builds (or extends) a medium in dir; options are make-media's, e.g.
// "--version 2.6 --isa i386".
inline void make_medium(const std::string& dir, const std::string& options = "") {
    must(std::string(kMakeMedia) + " --quiet " + options + " " + dir);
}

// Installs services from a medium; specs are platform specs such as
// "sparc.kel4u.Tembrel_10"; options are install-service's, e.g. "--clone -l de".
inline void install_service(const std::string& medium, const std::vector<std::string>& specs,
                            const std::string& options = "") {
    std::string command = std::string(kInstallService) + " -d " + medium + " " + options;
    for (const auto& s : specs) command += " " + s;
    must(command);
}

// The replacement install library, opened library by library in the load
// order of the management library, with its calls bound by name.
class Family {
  public:
    Family() {
        for (const char* name :
             {"libvorncommon.so", "libsrvadm.so.1", "libsrvdevinfo.so.1", "libsrvvolume.so.1",
              "libsrvzonecfg.so.1", "libvornzones.so", "libvornstore.so", "libvornapp.so",
              "libvornsoft.so", "libvornsvc.so"}) {
            void* h = ::dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
            if (!h)
                throw std::runtime_error(std::string("cannot open ") + name + ": " + ::dlerror());
            handles_.push_back(h);
        }
        void* common = handles_[0];
        void* soft = handles_[8];
        void* svc = handles_[9];
        bind(common, "get_rootdir", get_rootdir);
        bind(common, "StringListCount", StringListCount);
        bind(common, "vorn_last_error", last_error);
        bind(common, "vorn_records_held", records_held);
        bind(soft, "unload_media", unload_media);
        bind(soft, "set_is_upgrade", set_is_upgrade);
        bind(soft, "admin_write", admin_write);
        bind(soft, "getset_admin_file", getset_admin_file);
        bind(soft, "load_installed", load_installed);
        bind(soft, "set_disklessclient_mode", set_disklessclient_mode);
        bind(soft, "unset_disklessclient_mode", unset_disklessclient_mode);
        bind(svc, "execute_service_modification", execute_service_modification);
        bind(svc, "get_createroot_info", get_createroot_info);
        bind(svc, "free_createroot_info", free_createroot_info);
        bind(svc, "list_installed_services", list_installed_services);
        bind(svc, "list_available_services", list_available_services);
        bind(svc, "free_service_list", free_service_list);
        bind(svc, "list_avail_svc_platforms", list_avail_svc_platforms);
        bind(svc, "list_installed_svc_platforms", list_installed_svc_platforms);
        bind(svc, "free_platform_list", free_platform_list);
        bind(svc, "free_error_info", free_error_info);
    }
    ~Family() {
        for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) ::dlclose(*it);
    }
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;

    vorn_get_rootdir_fn get_rootdir = nullptr;
    vorn_StringListCount_fn StringListCount = nullptr;
    const char* (*last_error)() = nullptr;
    int (*records_held)() = nullptr;
    vorn_unload_media_fn unload_media = nullptr;
    vorn_set_is_upgrade_fn set_is_upgrade = nullptr;
    vorn_admin_write_fn admin_write = nullptr;
    vorn_getset_admin_file_fn getset_admin_file = nullptr;
    vorn_load_installed_fn load_installed = nullptr;
    vorn_set_disklessclient_mode_fn set_disklessclient_mode = nullptr;
    vorn_unset_disklessclient_mode_fn unset_disklessclient_mode = nullptr;
    vorn_execute_service_modification_fn execute_service_modification = nullptr;
    vorn_get_createroot_info_fn get_createroot_info = nullptr;
    vorn_free_createroot_info_fn free_createroot_info = nullptr;
    vorn_list_installed_services_fn list_installed_services = nullptr;
    vorn_list_available_services_fn list_available_services = nullptr;
    vorn_free_service_list_fn free_service_list = nullptr;
    vorn_list_avail_svc_platforms_fn list_avail_svc_platforms = nullptr;
    vorn_list_installed_svc_platforms_fn list_installed_svc_platforms = nullptr;
    vorn_free_platform_list_fn free_platform_list = nullptr;
    vorn_free_error_info_fn free_error_info = nullptr;

  private:
    template <typename Fn>
    void bind(void* handle, const char* name, Fn& fn) {
        fn = reinterpret_cast<Fn>(::dlsym(handle, name));
        if (!fn) throw std::runtime_error(std::string("the family lacks ") + name);
    }
    std::vector<void*> handles_;
};

// A modification request in the family's record layout, as the OS service
// add builds it: one media entry per medium, the locale and metacluster
// chains on the first media entry.
class Request {
  public:
    Request() { spec_.kind = SW_MOD_ADD; }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Adds a service ("sparc.kel4u.Tembrel_10") read from the medium.
    Request& service(const std::string& medium, const std::string& platform_spec) {
        sw_media* m = media_for(medium);
        std::vector<std::string> p = parse(platform_spec);
        services_.push_back({nullptr, text(p[0]), text(p[1]), text(p[2]), text(p[3]), 0});
        sw_service** tail = &m->services;
        while (*tail) tail = &(*tail)->next;
        *tail = &services_.back();
        return *this;
    }
    // A locale or metacluster for the services of an OS name, version and ISA.
    Request& locale(const std::string& name, const std::string& os, const std::string& version,
                    const std::string& isa) {
        locales_.push_back({nullptr, text(name), 0, text(os), text(version), text(isa)});
        sw_locale** tail = &first()->locales;
        while (*tail) tail = &(*tail)->next;
        *tail = &locales_.back();
        return *this;
    }
    Request& metacluster(const std::string& name, const std::string& os, const std::string& version,
                         const std::string& isa) {
        metaclusters_.push_back({nullptr, text(name), 0, text(os), text(version), text(isa)});
        sw_metacluster** tail = &first()->metaclusters;
        while (*tail) tail = &(*tail)->next;
        *tail = &metaclusters_.back();
        return *this;
    }
    sw_mod_spec* get() { return &spec_; }
    sw_media* first() {
        if (!spec_.media) throw std::logic_error("the request has no medium yet");
        return spec_.media;
    }

  private:
    static std::vector<std::string> parse(const std::string& spec) {
        size_t d1 = spec.find('.'), d2 = spec.find('.', d1 + 1), us = spec.find('_', d2 + 1);
        return {spec.substr(d2 + 1, us - d2 - 1), spec.substr(us + 1), spec.substr(0, d1),
                spec.substr(d1 + 1, d2 - d1 - 1)};
    }
    char* text(const std::string& s) {
        texts_.push_back(s);
        return texts_.back().data();
    }
    sw_media* media_for(const std::string& path) {
        sw_media** tail = &spec_.media;
        for (; *tail; tail = &(*tail)->next)
            if (path == (*tail)->path) return *tail;
        media_.push_back(
            {nullptr, SW_MEDIA_MODE_INSTALL, text(path), nullptr, 0, nullptr, nullptr});
        *tail = &media_.back();
        return *tail;
    }

    sw_mod_spec spec_{};
    std::deque<std::string> texts_;
    std::deque<sw_media> media_;
    std::deque<sw_service> services_;
    std::deque<sw_locale> locales_;
    std::deque<sw_metacluster> metaclusters_;
};

// The texts of a chain of services, locales or platform names, for comparisons.
inline std::vector<std::string> specs_of(const sw_service* s) {
    std::vector<std::string> out;
    for (; s; s = s->next)
        out.push_back(std::string(s->isa) + "." + s->platform + "." + s->os_name + "_" +
                      s->version);
    return out;
}

template <typename Entry>
std::vector<std::string> names_of(const Entry* e) {
    std::vector<std::string> out;
    for (; e; e = e->next)
        out.push_back(std::string(e->name) + "@" + e->isa + "." + e->os_name + "_" + e->version);
    return out;
}

inline std::vector<std::string> texts_of(const sw_string_list* s) {
    std::vector<std::string> out;
    for (; s; s = s->next) out.push_back(s->text ? s->text : "(null)");
    return out;
}

}  // namespace vorn_test
