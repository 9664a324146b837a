// The family's results as the records of the shared header. Each result owns
// its memory in an arena; the family's release calls free one, and whatever
// the caller abandons goes when the library is unloaded.
#pragma once

#include <rkoss/vorn.h>

#include <string>
#include <vector>

#include "failure.h"
#include "service.h"

namespace vorn {

sw_service_list* service_list_record(const ServiceListing& listing);
sw_string_list* string_list_record(const std::vector<std::string>& texts);
sw_createroot_info* createroot_record(const CreateRootInfo& info);
sw_module* description_record(const InstalledDescription& description);
sw_error_info* error_record(const Failure& failure);
// An error record of the given kind without details (exhausted memory and
// other failures without texts).
sw_error_info* plain_error_record(int kind);

// Releases the result that starts at the pointer; unknown pointers are left alone.
void release_record(const void* result);
// Number of results still held (for tests of the release calls).
std::size_t records_held();

// The request records as plain structures; throws kind 3 for a malformed graph.
ModificationRequest request_from_record(const sw_mod_spec* spec);
ServiceRef service_from_record(const sw_service* service);

}  // namespace vorn
