// Writes installation media in the format of README.md: what make-media
// builds, and what the replacement install library reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace media {

struct IsaOption {
    std::string isa;
    std::vector<std::string> platforms;
};

struct LocaleOption {
    std::string locale;
    std::vector<std::string> aliases;  // lcttab names that translate to the locale
};

struct MetaclusterOption {
    std::string id;
    std::vector<std::string> members;  // clusters or packages; empty: the usual set
};

struct PatchOption {
    std::string package;
    std::string id;
};

struct ProductOptions {
    std::string os = "Tembrel";
    std::string version = "10";
    std::string revision = "1";
    std::string name;                                  // default "<os> <version>"
    std::vector<IsaOption> isas;                       // default by version
    std::optional<std::vector<LocaleOption>> locales;  // default by version
    std::vector<MetaclusterOption> metaclusters;       // default KELWCXall and KELWCXreq
    std::optional<bool> kvm, share;                    // default: on for 4.x releases
    std::vector<PatchOption> patches;
    int filler_files = 0;  // extra files in the core packages, for big media
    int filler_kb = 0;
};

// The defaults of make-media for a version.
std::vector<IsaOption> default_isas(const std::string& version);
std::vector<LocaleOption> default_locales(const std::string& version);

struct Summary {
    std::string product;
    int packages = 0;
    long long kbytes = 0;
};

// Adds a product to the medium in dir (made when missing). A product already
// on the medium is replaced only with replace; throws std::runtime_error.
Summary write_product(const std::string& dir, const ProductOptions& options, bool replace,
                      const std::string& label);

// A 32-bit little-endian ELF kernel module whose .data section starts with the
// serial marker, as x86 client roots carry it in kernel/misc/sysinit.
std::string sysinit_module();

}  // namespace media
