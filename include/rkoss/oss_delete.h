// Deleting an OS service (an OS name, version and ISA, for all its platforms): the checks of
// the request, the refusal while a diskless client still uses the service, the removal of its
// files (service_removal.h) in a fixed order, and then the removal of its clone areas.
//
// Behaviour callers see beyond the plain steps:
// - The OS name, version and ISA must be names without "/" and without characters the shell
//   treats specially (11202, nothing changed).
// - Every directory or link of /export/root other than "templates" and "clone", and every
//   client root named in a client share line of /etc/dfs/dfstab, is a client. A client whose
//   installed software cannot be examined (no readable package contents, as for a 4.x client,
//   no product to read, a root link that dangles, a share-table root that is missing) counts
//   as a user of the service and is named in 11308; so is /export/root itself when it exists
//   but cannot be read.
// - The clone areas removed are exactly the platforms the install library lists for the
//   service, taken before anything is removed.
// - Since the removal steps report no failure of their own, the delete lists the installed
//   services again at its end: a service still listed fails it with 11459.
// - Besides the shares of the ISA's usr and kvm trees, the shares client add makes of the
//   window system's tree and, when no other ISA of the release stays, of the release's shared
//   data are withdrawn; the clone areas' patching marker /export/root/.copyof<N_V> goes with a
//   full removal.
#pragma once

#include <rkoss/api.h>
#include <rkoss/context.h>
#include <rkoss/log.h>
#include <rkoss/oss.h>
#include <rkoss/text.h>
#include <rkoss/vorn.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace rkoss {

// Kind of a removal request entry: remove a service.
inline constexpr int RK_REMOVE_SERVICE = 2;

// Kinds of the delete's own error records.
inline constexpr int RK_DEL_ERR_NOT_INSTALLED = 6;
inline constexpr int RK_DEL_ERR_IN_USE = 98;
inline constexpr int RK_DEL_ERR_NO_SERVICES = 99;

struct rk_remove_entry {
    int kind = RK_REMOVE_SERVICE;
    rk_oss service;  // OS name, version and ISA
};
using rk_remove_request = std::vector<rk_remove_entry>;

// The service an error record concerns.
struct rk_sw_error_detail {
    std::string os_name, version, isa;
};
struct rk_sw_error {
    int kind = 0;
    std::optional<rk_sw_error_detail> detail;
};

// A client of the server: its name and its root path; root is empty for a client area that
// could not be read at all.
struct rk_client_ent {
    std::string name;
    std::string root;
};
using rk_client_list = std::deque<rk_client_ent>;  // newest first

struct rk_svc_ent {
    std::string os_name, version, isa;
    bool operator==(const rk_svc_ent&) const = default;
};
using rk_svcs_list = std::vector<rk_svc_ent>;

// Deletes the service: 0, or 1 with the reason logged. The count is not used (1).
RKOSS_API int rkossdel(const rk_oss* oss, int count, rk_mgmt_context* context);

RKOSS_API int verify_oss_del_data(const rk_oss* oss, rk_mgmt_context* context);
// 1 only when the installed services cannot be listed; a service that is not installed logs
// 11495 and returns 0 (the removal's own check refuses it then).
RKOSS_API int verify_oss_del_service(const rk_oss* oss, rk_mgmt_context* context);

RKOSS_API int do_remove_service(const rk_remove_request& request, std::optional<rk_sw_error>* error,
                                rk_log* log);
// 0, or -1 with the error record set.
RKOSS_API int valid_remove_service(const rk_remove_request& request,
                                   std::optional<rk_sw_error>* error);
RKOSS_API sw_service_list* get_list_of_installed_services(std::optional<rk_sw_error>* error);
RKOSS_API void get_service_to_remove_info(const sw_service_list* installed, rk_text os_name,
                                          rk_text version, rk_text isa, int* same_product,
                                          int* same_isa);

RKOSS_API int check_clients_using_service(rk_text os_name, rk_text version, rk_text isa);
RKOSS_API int is_clone_being_used(rk_text os_name, rk_text version, rk_text isa,
                                  std::optional<rk_sw_error>* error);
RKOSS_API rk_client_list find_clients();
// The OS name, version and ISA of a loaded product record: 0, or 1 when one is missing.
RKOSS_API int get_client_info(const sw_module* product, std::optional<std::string>* os_name,
                              std::optional<std::string>* version, std::optional<std::string>* isa);
RKOSS_API void list_clients_using_service(rk_text os_name, rk_text version, rk_text isa,
                                          const rk_sw_error& error, rk_log* log);
RKOSS_API void list_installed_svcs(const rk_sw_error& error, rk_log* log);
RKOSS_API void add_to_svc_list(rk_text os_name, rk_text version, rk_text isa, rk_svcs_list* list);
RKOSS_API rk_sw_error alloc_sw_error(int kind);
RKOSS_API void free_svcs_list(rk_svcs_list* list);
RKOSS_API void free_client_list(rk_client_list* list);

}  // namespace rkoss
