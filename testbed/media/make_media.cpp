// make-media: builds an installation medium for the simulated OS server.
// See testbed/media/README.md for the format and the options.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "../vorn/engine/failure.h"
#include "../vorn/engine/medium.h"
#include "../vorn/engine/text.h"
#include "writer.h"

namespace {

// Serves both --help, on standard output, and wrong calls, on standard error. The defaults quoted
// here are plain text, so a change to default_isas, default_locales or the standard metaclusters
// in write_product has to be repeated here.
void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: make-media [options] DIR\n"
        "Adds one product to the installation medium in DIR (made when missing).\n"
        "  --os NAME              OS name (Tembrel)\n"
        "  --version V            release, e.g. 10, 2.6, 4.1.4 (10)\n"
        "  --revision R           revision of the release (1)\n"
        "  --name TEXT            product name (\"OS VERSION\")\n"
        "  --isa ISA[:PLAT,...]   an ISA and its platforms, repeatable (by release:\n"
        "                         sparc:kel4u,kel4v; 2.x sparc:kel4u,kel4m; 4.x kel4:kel4c,kel4m;\n"
        "                         i386 alone means i386:i86pc)\n"
        "  --locale L[=ALIAS,...] a locale and its lcttab aliases, repeatable\n"
        "                         (by release: de=german fr=french; none for 2.x and 4.x)\n"
        "  --no-locales           no locales at all\n"
        "  --metacluster M[=MEMBER,...]  a metacluster, repeatable; the first is the\n"
        "                         default (KELWCXall and KELWCXreq)\n"
        "  --kvm / --no-kvm       per-platform /usr/kvm packages (on for 4.x)\n"
        "  --share / --no-share   a /usr/share package (on for 4.x)\n"
        "  --patch PKG=ID         the package carries the patch, repeatable\n"
        "  --size small|large     large adds 400 files of 16 KB to the core packages\n"
        "  --filler N:KB          N extra files of KB kilobytes in the core packages\n"
        "  --label TEXT           label of a new medium\n"
        "  --replace              replace the product if the medium has it\n"
        "  --quiet                print nothing on success\n");
}

// Ends the process with status 2, which keeps a wrong call apart from the status 1 of a failed
// write. It is called only while the arguments are examined, before write_product has touched the
// medium, so leaving through exit skips no cleanup.
[[noreturn]] void bad(const std::string& why) {
    std::fprintf(stderr, "make-media: %s\n", why.c_str());
    usage(stderr);
    std::exit(2);
}

// Accepts digits only, so a sign, a blank or an empty text is refused. The limit of six digits
// keeps the value at 999999 or less, which atoi can convert without overflow.
int number(const std::string& text, const char* what) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        bad(std::string("bad ") + what + ": " + text);
    return std::atoi(text.c_str());
}

// Turns one --isa argument into an ISA with at least one platform. "sparc:kel4u,,kel4v" gives two
// platforms, as empty items are dropped. Without a colon the platforms are looked up: "i386" gets
// i86pc, "sparc" gets kel4u and kel4v from the list of release 10, and "kel4" gets kel4c and kel4m
// from that of 4.1.4.
media::IsaOption isa_option(const std::string& text) {
    size_t colon = text.find(':');
    media::IsaOption o{text.substr(0, colon), {}};
    if (colon != std::string::npos) {
        for (const auto& p : vorn::split(text.substr(colon + 1), ','))
            if (!p.empty()) o.platforms.push_back(p);
    } else if (o.isa == "i386") {
        o.platforms = {"i86pc"};
    } else {
        for (const auto& d : media::default_isas("10"))
            if (d.isa == o.isa) o.platforms = d.platforms;
        for (const auto& d : media::default_isas("4.1.4"))
            if (d.isa == o.isa) o.platforms = d.platforms;
    }
    // Reached with no platforms by an ISA that neither list knows and by a colon with nothing
    // after it, such as "sparc:".
    if (o.platforms.empty())
        bad("the ISA " + o.isa + " needs its platforms (--isa ISA:PLATFORM,...)");
    return o;
}

// Splits at the first equals sign: "de=german,deutsch" gives "de" with two items, and plain "de"
// gives an empty list. The name is not checked here; write_product does that for locales and
// metaclusters alike.
std::pair<std::string, std::vector<std::string>> name_and_list(const std::string& text) {
    size_t eq = text.find('=');
    std::vector<std::string> list;
    if (eq != std::string::npos)
        for (const auto& p : vorn::split(text.substr(eq + 1), ','))
            if (!p.empty()) list.push_back(p);
    return {text.substr(0, eq), list};
}

}  // namespace

// Collects the options, checks the combinations that need all of them, writes the product and then
// reads the medium again for the report. Returns 0 on success and for --help, 1 when writing or
// reading back fails, and 2 for a wrong call.
int main(int argc, char** argv) {
    media::ProductOptions o;
    bool replace = false, quiet = false, no_locales = false;
    std::string label;
    std::vector<media::LocaleOption> locales;
    // Starts above every character value, so that no code can be mistaken for the '?' with which
    // getopt_long reports an error.
    enum {
        kOs = 256,
        kVersion,
        kRevision,
        kName,
        kIsa,
        kLocale,
        kNoLocales,
        kMeta,
        kKvm,
        kNoKvm,
        kShare,
        kNoShare,
        kPatch,
        kSize,
        kFiller,
        kLabel,
        kReplace,
        kQuiet,
        kHelp
    };
    static const option options[] = {{"os", required_argument, nullptr, kOs},
                                     {"version", required_argument, nullptr, kVersion},
                                     {"revision", required_argument, nullptr, kRevision},
                                     {"name", required_argument, nullptr, kName},
                                     {"isa", required_argument, nullptr, kIsa},
                                     {"locale", required_argument, nullptr, kLocale},
                                     {"no-locales", no_argument, nullptr, kNoLocales},
                                     {"metacluster", required_argument, nullptr, kMeta},
                                     {"kvm", no_argument, nullptr, kKvm},
                                     {"no-kvm", no_argument, nullptr, kNoKvm},
                                     {"share", no_argument, nullptr, kShare},
                                     {"no-share", no_argument, nullptr, kNoShare},
                                     {"patch", required_argument, nullptr, kPatch},
                                     {"size", required_argument, nullptr, kSize},
                                     {"filler", required_argument, nullptr, kFiller},
                                     {"label", required_argument, nullptr, kLabel},
                                     {"replace", no_argument, nullptr, kReplace},
                                     {"quiet", no_argument, nullptr, kQuiet},
                                     {"help", no_argument, nullptr, kHelp},
                                     {nullptr, 0, nullptr, 0}};
    int c;
    // The empty short option string makes any single-letter option an error that ends in the
    // default case. optarg is null for options without an argument, hence the test before a string
    // is made of it.
    while ((c = ::getopt_long(argc, argv, "", options, nullptr)) != -1) {
        std::string arg = optarg ? optarg : "";
        switch (c) {
            case kOs:
                o.os = arg;
                break;
            case kVersion:
                o.version = arg;
                break;
            case kRevision:
                o.revision = arg;
                break;
            case kName:
                o.name = arg;
                break;
            case kIsa:
                o.isas.push_back(isa_option(arg));
                break;
            case kLocale: {
                auto [name, aliases] = name_and_list(arg);
                // Gathered apart from o.locales, which is an optional: left unset it means the
                // defaults of the release, so it may be filled only once it is known that locales
                // were given.
                locales.push_back({name, aliases});
                break;
            }
            case kNoLocales:
                no_locales = true;
                break;
            case kMeta: {
                auto [name, members] = name_and_list(arg);
                o.metaclusters.push_back({name, members});
                break;
            }
            case kKvm:
                // Left unset, kvm and share follow the release in write_product. When both forms
                // of an option are given, the later one counts.
                o.kvm = true;
                break;
            case kNoKvm:
                o.kvm = false;
                break;
            case kShare:
                o.share = true;
                break;
            case kNoShare:
                o.share = false;
                break;
            case kPatch: {
                size_t eq = arg.find('=');
                // Both sides must hold something: "=ID" and "PKG=" are refused. Whether the
                // package exists is found out only in write_product, once the packages are
                // written.
                if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
                    bad("--patch needs PKG=ID");
                o.patches.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
                break;
            }
            case kSize:
                if (arg == "small") {
                    o.filler_files = 0;
                } else if (arg == "large") {
                    // 400 files of 16 KB make 6400 KB in each package that takes filler. --filler
                    // sets the same two fields, so the last of the two options on the command line
                    // wins.
                    o.filler_files = 400;
                    o.filler_kb = 16;
                } else {
                    bad("--size is small or large");
                }
                break;
            case kFiller: {
                size_t colon = arg.find(':');
                if (colon == std::string::npos) bad("--filler needs N:KB");
                // "10:4" asks for ten files of 4 KB each; number() ends the program when either
                // half is empty or not a plain number.
                o.filler_files = number(arg.substr(0, colon), "file count");
                o.filler_kb = number(arg.substr(colon + 1), "file size");
                break;
            }
            case kLabel:
                label = arg;
                break;
            case kReplace:
                replace = true;
                break;
            case kQuiet:
                quiet = true;
                break;
            case kHelp:
                usage(stdout);
                return 0;
            default:
                usage(stderr);
                return 2;
        }
    }
    // After the loop optind is the index of the first argument that is no option, so this demands
    // exactly one such argument.
    if (optind + 1 != argc) bad("one medium directory is needed");
    if (no_locales && !locales.empty()) bad("--no-locales and --locale exclude each other");
    // An empty list that is set differs from an unset one: it tells write_product to leave locales
    // out instead of taking the defaults.
    if (no_locales) o.locales = std::vector<media::LocaleOption>{};
    if (!locales.empty()) o.locales = locales;
    std::string dir = argv[optind];
    try {
        media::Summary s = media::write_product(dir, o, replace, label);
        // What the install library will read of it.
        vorn::Medium m = vorn::read_medium(dir);
        // Points into m.products, so m must stay alive and unchanged while p is used. The match is
        // on the OS_VERSION name that write_product returned, because the medium may hold other
        // products too.
        const vorn::Product* p = nullptr;
        for (const auto& q : m.products)
            if (q.nv() == s.product) p = &q;
        if (!p) throw std::runtime_error("the product does not read back from " + dir);
        if (!quiet) {
            std::printf("%s: %s, %d packages, %lld KB of payload\n", dir.c_str(), s.product.c_str(),
                        s.packages, s.kbytes);
            for (const auto& isa : p->isas)
                std::printf("  %s: %s\n", isa.isa.c_str(), vorn::join(isa.platforms, " ").c_str());
            std::vector<std::string> ls, ms;
            for (const auto& l : p->locales) ls.push_back(l.locale);
            for (const auto* mc : p->metaclusters()) ms.push_back(mc->id);
            std::printf("  locales: %s\n  metaclusters: %s\n",
                        ls.empty() ? "(none)" : vorn::join(ls, " ").c_str(),
                        vorn::join(ms, " ").c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-media: %s\n", e.what());
        return 1;
    }
}
