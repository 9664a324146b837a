/*
 * Writes one product onto an installation medium as a directory tree of packages, with tables that
 * describe its clusters, locales and platforms. write_product checks the options and fills in
 * defaults, then drives one PackageWriter for each package; small helpers supply the binary and
 * text contents. All of it goes into a staging directory beside the final one. Only after the
 * patches have been matched to packages and the staged tree has been read back does it replace an
 * older product, and the medium's marker file is updated last.
 */
#include "writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <stdexcept>

#include "../vorn/engine/failure.h"
#include "../vorn/engine/files.h"
#include "../vorn/engine/medium.h"
#include "../vorn/engine/text.h"

namespace media {

namespace {

// Every file of a medium carries this time, so that two media built from the
// same options are alike.
constexpr std::time_t kMediumTime = 1167609600;  // 2007-01-01

// rfind with position 0 tests for a prefix. "i386" needs its own comparison because it does not
// begin with "i86", as "i86pc" does.
bool is_x86(const std::string& isa) {
    return isa == "i386" || isa.rfind("i86", 0) == 0;
}

// Stores the low byte first and overwrites bytes that are already there, so the string must reach
// at least to at + 2. 0x0102 is stored as 02 01.
void put16(std::string& s, size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}

// The four-byte counterpart of put16, with the same need for existing space.
void put32(std::string& s, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Unlike put16 and put32 this appends, and the high byte comes first, as time zone files require.
void put32be(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A time zone file with a single zone type (TZif, version 1).
std::string tzif(const std::string& abbreviation, std::int32_t offset) {
    // The magic, the version byte with its 15 reserved bytes and the six counts make a header of
    // 44 bytes. The zero version byte marks version 1.
    std::string s = "TZif";
    s.append(16, '\0');
    // The order is fixed by the format: UT indicators, standard indicators, leap seconds,
    // transitions, types, abbreviation bytes. The last count includes the closing zero, so "PST"
    // counts 4 and the whole file has 44 + 6 + 4 = 54 bytes.
    for (std::uint32_t count :
         {0u, 0u, 0u, 0u, 1u, static_cast<std::uint32_t>(abbreviation.size() + 1)})
        put32be(s, count);
    // Seconds east of UTC. The cast keeps the two's complement bits, so -28800 is written as ff ff
    // 8f 80.
    put32be(s, static_cast<std::uint32_t>(offset));
    s.push_back('\0');  // not daylight time
    s.push_back('\0');  // abbreviation index
    s += abbreviation;
    s.push_back('\0');
    return s;
}

// A compiled terminal description with names only (legacy terminfo format).
std::string terminfo(const std::string& names) {
    // The header is six 16-bit numbers. Only the first two are set; the counts of booleans,
    // numbers and strings and the size of the string table stay zero, so nothing has to follow the
    // names.
    std::string s(12, '\0');
    put16(s, 0, 0432);
    // The size includes the closing zero: "vt100|dec vt100" has 15 characters and is entered as
    // 16.
    put16(s, 2, static_cast<std::uint16_t>(names.size() + 1));
    s += names;
    s.push_back('\0');
    return s;
}

// An empty message catalogue (GNU .mo format).
std::string message_catalogue() {
    // The header takes all 28 bytes. The revision, the number of messages and the hash table size
    // stay zero, and the three table offsets all point to 28, the end of the file, because the
    // tables are empty.
    std::string s(28, '\0');
    put32(s, 0, 0x950412de);
    put32(s, 12, 28);
    put32(s, 16, 28);
    put32(s, 24, 28);
    return s;
}

// One text line names the program, platform and product, and zeros fill the rest, so every result
// is exactly 2048 bytes long. A longer line would be cut at that size.
std::string boot_program(const std::string& what, const std::string& platform,
                         const std::string& product) {
    std::string s =
        "\x7f"
        "VORNBOOT " +
        what + " " + platform + " " + product + "\n";
    s.resize(2048, '\0');
    return s;
}

// A package being written: pkginfo and its payload below reloc/. A usr package has the
// base directory / and its payload below usr/, like the host's own /usr packages, so that
// installed into an OS service (base directory /usr_<isa>.all, the service root) its files
// land in the service's /usr tree; the paths given here are those below /usr.
class PackageWriter {
  public:
    // The architecture is part of the path, so packages of one name can stand side by side for
    // several platforms, as in Packages/sparc.kel4u/KELWcar and Packages/sparc.kel4v/KELWcar.
    PackageWriter(const std::string& product_dir, const std::string& pkg, const std::string& arch,
                  const std::string& kind, const std::string& basedir, const std::string& name,
                  const std::string& version)
        : dir_(product_dir + "/Packages/" + arch + "/" + pkg),
          pkg_(pkg),
          prefix_(kind == "usr" ? "usr/" : "") {
        vorn::make_directories(dir_ + "/reloc", 0755);
        // Goes through parents so that reloc/usr gets its owner and is remembered for the final
        // time stamp.
        if (!prefix_.empty()) parents(dir_ + "/reloc/usr");
        info_ = {{"PKG", pkg},         {"NAME", name},           {"ARCH", arch},
                 {"VERSION", version}, {"CATEGORY", "system"},   {"BASEDIR", basedir},
                 {"VORN_KIND", kind},  {"VENDOR", "Kel Systems"}};
    }

    // parents makes the last component 0755 like the rest, so the chmod must follow. It also sets
    // the bits free of the umask, which modes such as 01777 for tmp depend on.
    void dir(const std::string& rel, mode_t mode = 0755) {
        std::string path = dir_ + "/reloc/" + prefix_ + rel;
        parents(path);
        ::chmod(path.c_str(), mode);
    }
    // Stamps after writing, since writing sets a new time. The size is rounded up to whole
    // kilobytes per file: 1 byte and 1024 bytes count 1, 1025 bytes count 2, and an empty file
    // counts 0.
    void file(const std::string& rel, const std::string& content, mode_t mode = 0644) {
        std::string path = dir_ + "/reloc/" + prefix_ + rel;
        parents(vorn::parent_of(path));
        vorn::write_file_atomic(path, content, mode);
        stamp(path);
        kbytes_ += static_cast<long long>((content.size() + 1023) / 1024);
    }
    void link(const std::string& rel, const std::string& target) {
        std::string path = dir_ + "/reloc/" + prefix_ + rel;
        parents(vorn::parent_of(path));
        ::unlink(path.c_str());
        // symlink fails on a name that exists, which is why the name is removed first. The target
        // is stored as given and need not exist.
        if (::symlink(target.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot make the link " + path);
        own(path);
    }
    // Has to run before finish, which writes info_ out. Without patches the PATCHLIST key is left
    // out altogether.
    void patches(const std::vector<std::string>& ids) {
        if (!ids.empty()) info_.push_back({"PATCHLIST", vorn::join(ids, " ")});
    }
    // Writes the same block under the names filler/f00000, filler/f00001 and so on. As it uses
    // file(), the filler is counted in the payload size.
    void filler(int files, int kb) {
        std::string block(static_cast<size_t>(kb) * 1024, 'x');
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "filler/f%05d", i);
            file(name, block);
        }
    }
    // Must be the last call on a package, as anything added later would miss pkginfo or change
    // directory times again. The returned size covers the payload only, not pkginfo.
    long long finish() {
        vorn::write_file_atomic(dir_ + "/pkginfo", vorn::render_key_values(info_), 0644);
        stamp(dir_ + "/pkginfo");
        // Directory times last: writing into them changed them.
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) stamp(*it);
        // reloc is made directly in the constructor and so is not in dirs_; it needs a stamp of
        // its own.
        stamp(dir_ + "/reloc");
        return kbytes_;
    }

  private:
    // Makes the directories of the payload, each owned like the files.
    void parents(const std::string& path) {
        // Only the directories that this call reports are recorded, so that finish can stamp them
        // after the last file is in.
        for (auto& made : vorn::make_directories(path, 0755)) {
            own(made);
            dirs_.push_back(made);
        }
    }
    // lchown changes a link itself and not what it points to, which could be a file of the host.
    void own(const std::string& path) {
        // Files of an image belong to root and group sys where we may say so.
        if (::geteuid() == 0) ::lchown(path.c_str(), 0, 3);
    }
    // Sets access and modification time alike, again on a link itself and not on its target.
    void stamp(const std::string& path) {
        own(path);
        struct timespec t[2] = {{kMediumTime, 0}, {kMediumTime, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
    }

    // prefix_ is "usr/" for a usr package and empty for the other kinds; dir, file and link put it
    // in front of every path they are given.
    std::string dir_, pkg_, prefix_;
    vorn::KeyValues info_;
    std::vector<std::string> dirs_;
    long long kbytes_ = 0;
};

// Keeps ASCII letters and digits only: "en_US.UTF-8" becomes KELWlenUSUTF8. The package written
// and the MEMBER line in .locales both get the name from here, so they agree.
std::string locale_package(const std::string& locale) {
    std::string name = "KELWl";
    for (char c : locale)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
    return name;
}

// Takes the outcome of a test the caller has made and throws with the offending value. The values
// end up in directory names and in the lines of the medium's tables.
void check_name(bool ok, const std::string& what, const std::string& value) {
    if (!ok)
        throw std::runtime_error(what + " '" + value + "' holds characters a medium cannot carry");
}

// Installed both as nsswitch.files and as nsswitch.conf, so a new root starts out with local files
// alone.
const char* kNsswitchFiles =
    "# An example file that could be copied over to /etc/nsswitch.conf; it\n"
    "# uses no name service at all.\n"
    "passwd:     files\ngroup:      files\nhosts:      files\nipnodes:    files\n"
    "networks:   files\nprotocols:  files\nrpc:        files\nethers:     files\n"
    "netmasks:   files\nbootparams: files\npublickey:  files\nnetgroup:   files\n"
    "automount:  files\naliases:    files\nservices:   files\nprinters:   user files\n";

// With [NOTFOUND=return] a lookup ends when the service answers that the name is unknown, and
// files are asked only when the service cannot answer. passwd, group, automount, aliases and
// services ask the files first instead.
std::string nsswitch_for(const std::string& service) {
    return "# An example file that could be copied over to /etc/nsswitch.conf; it\n"
           "# uses " +
           service +
           " in conjunction with files.\n"
           "passwd:     files " +
           service + "\ngroup:      files " + service + "\nhosts:      " + service +
           " [NOTFOUND=return] files\n"
           "networks:   " +
           service +
           " [NOTFOUND=return] files\n"
           "netmasks:   " +
           service +
           " [NOTFOUND=return] files\n"
           "bootparams: " +
           service +
           " [NOTFOUND=return] files\n"
           "publickey:  " +
           service + "\nautomount:  files " + service + "\naliases:    files " + service +
           "\nservices:   files " + service + "\n";
}

}  // namespace

// The dot belongs to the prefix: "2.6" and "4.1.4" match, while "10" and also a bare "2" fall
// through to the last line. make-media uses these lists as well, to complete an ISA given without
// platforms.
std::vector<IsaOption> default_isas(const std::string& version) {
    if (version.rfind("4.", 0) == 0) return {{"kel4", {"kel4c", "kel4m"}}};
    if (version.rfind("2.", 0) == 0) return {{"sparc", {"kel4u", "kel4m"}}};
    return {{"sparc", {"kel4u", "kel4v"}}};
}

// An alias ends up in the lcttab of KELWcsu, here german for de and french for fr.
std::vector<LocaleOption> default_locales(const std::string& version) {
    if (version.rfind("4.", 0) == 0 || version.rfind("2.", 0) == 0) return {};
    return {{"de", {"german"}}, {"fr", {"french"}}};
}

// Builds a minimal 32-bit relocatable ELF object for the x86 platform packages. Every offset is
// worked out by hand, so a change in the size of one part moves all the parts behind it.
std::string sysinit_module() {
    // The length is given because the literal holds zero bytes, at the first of which the string
    // would otherwise end. The names start at 1, 7, 13 and 18, the numbers that the section calls
    // below pass.
    const std::string names = std::string("\0.text\0.data\0.bss\0.shstrtab\0", 28);
    // Each part starts where the one before ends: 52 + 16 = 68, 68 + 16 = 84, 84 + 28 = 112.
    const size_t text_at = 52, data_at = 68, names_at = 84, headers_at = 112;
    // 112 + 5 * 40 gives 312 bytes. Header 0 is never filled in, as ELF wants the first section
    // header to be all zeros.
    std::string s(headers_at + 5 * 40, '\0');
    // File header.
    s[0] = 0x7f;
    s[1] = 'E';
    s[2] = 'L';
    s[3] = 'F';
    s[4] = 1;         // 32-bit
    s[5] = 1;         // little-endian
    s[6] = 1;         // current version
    put16(s, 16, 1);  // relocatable object
    put16(s, 18, 3);  // Intel 80386
    put32(s, 20, 1);
    put32(s, 32, static_cast<std::uint32_t>(headers_at));
    put16(s, 40, 52);  // header size
    put16(s, 46, 40);  // section header size
    put16(s, 48, 5);   // section headers
    // Must be the index under which .shstrtab is entered below, or no section name can be
    // resolved.
    put16(s, 50, 4);   // the section-name table
    // .text: a few no-operations and a return.
    for (size_t i = 0; i < 15; ++i) s[text_at + i] = static_cast<char>(0x90);
    s[text_at + 15] = static_cast<char>(0xc3);
    // .data: the serial marker, then the two words of generator state.
    put32(s, data_at, 0x38D4419A);
    // Replaces 28 bytes by 28, so the offsets behind it stay valid.
    s.replace(names_at, names.size(), names);
    // Fills one 40-byte section header; header 2, for example, starts at 112 + 80 = 192. The
    // fields skipped, which are address, link, info and entry size, stay zero.
    auto section = [&](int index, std::uint32_t name, std::uint32_t type, std::uint32_t flags,
                       std::uint32_t offset, std::uint32_t size, std::uint32_t align) {
        size_t at = headers_at + static_cast<size_t>(index) * 40;
        put32(s, at, name);
        put32(s, at + 4, type);
        put32(s, at + 8, flags);
        put32(s, at + 16, offset);
        put32(s, at + 20, size);
        put32(s, at + 32, align);
    };
    section(1, 1, 1, 6, text_at, 16, 4);        // .text: program data, alloc + exec
    section(2, 7, 1, 3, data_at, 16, 4);        // .data: program data, write + alloc
    // The offset equals names_at, which does no harm to the names: a section of this type takes up
    // no bytes in the file, and 16 is its size in memory only.
    section(3, 13, 8, 3, data_at + 16, 16, 4);  // .bss: no bits
    section(4, 18, 3, 0, names_at, 28, 1);      // .shstrtab
    return s;
}

// Adds or replaces one product and returns its name, package count and payload size. Names are all
// checked before the first directory is made, so a bad option leaves no trace. Failures found here
// are thrown as std::runtime_error.
Summary write_product(const std::string& dir, const ProductOptions& given, bool replace,
                      const std::string& label) {
    ProductOptions o = given;
    check_name(vorn::is_os_name(o.os), "the OS name", o.os);
    check_name(vorn::is_version(o.version), "the version", o.version);
    check_name(vorn::is_version(o.revision), "the revision", o.revision);
    if (o.isas.empty()) o.isas = default_isas(o.version);
    // An unset list means the defaults of the release; a list that is set but empty means no
    // locales.
    std::vector<LocaleOption> locales = o.locales ? *o.locales : default_locales(o.version);
    bool old = o.version.rfind("4.", 0) == 0;
    // An explicit choice wins; without one, both kinds of package are made for 4.x releases only.
    bool kvm = o.kvm.value_or(old), share = o.share.value_or(old);
    if (o.name.empty()) o.name = o.os + " " + o.version;
    for (const auto& isa : o.isas) {
        check_name(vorn::is_isa_or_platform(isa.isa), "the ISA", isa.isa);
        if (isa.platforms.empty())
            throw std::runtime_error("the ISA " + isa.isa + " has no platforms");
        for (const auto& p : isa.platforms)
            check_name(vorn::is_isa_or_platform(p), "the platform", p);
    }
    for (const auto& l : locales) {
        check_name(vorn::is_locale_name(l.locale), "the locale", l.locale);
        for (const auto& a : l.aliases) check_name(vorn::is_locale_name(a), "the locale alias", a);
    }
    for (const auto& m : o.metaclusters)
        check_name(vorn::is_package_name(m.id), "the metacluster", m.id);
    for (const auto& p : o.patches) {
        check_name(vorn::is_package_name(p.package), "the package", p.package);
        check_name(vorn::is_package_name(p.id), "the patch", p.id);
    }

    // For example Tembrel_10. It serves as directory name, as PRODUCT value in the marker and as
    // the name in the summary.
    std::string nv = o.os + "_" + o.version;
    std::string product_dir = dir + "/" + nv;
    vorn::make_directories(dir, 0755);
    std::string marker = dir + "/.vornmedia";
    vorn::KeyValues medium;
    // A medium that exists keeps its marker content, so label has an effect only when the medium
    // is new.
    if (auto text = vorn::read_file_if_exists(marker)) {
        auto kv = vorn::parse_key_values(*text);
        if (!kv) throw std::runtime_error(marker + " is not a medium marker");
        medium = *kv;
    } else {
        medium = {{"VORNMEDIA", "1"}, {"LABEL", label.empty() ? nv : label}};
    }
    auto products = vorn::values_of(medium, "PRODUCT");
    bool listed = std::find(products.begin(), products.end(), nv) != products.end();
    // Looks at the directory and not at the marker's list, so a directory that the marker does not
    // mention is refused too.
    if (vorn::lstat_path(product_dir) && !replace)
        throw std::runtime_error(product_dir + " exists already (use --replace)");
    // The product is written aside and takes its place only once it reads back
    // as a whole, so a failure leaves the medium as it was.
    struct Staging {
        std::string path;
        bool keep = false;
        ~Staging() {
            if (keep) return;
            // A destructor that lets an exception out while another is on its way ends the
            // program, so a failed cleanup is dropped and the first error reaches the caller.
            try {
                vorn::remove_tree(path);
            } catch (...) {
            }
        }
    } staging{dir + "/." + nv + ".new"};
    // Clears what an interrupted run may have left, whose files would otherwise become part of
    // this product.
    vorn::remove_tree(staging.path);

    Summary summary{nv, 0, 0};
    std::string version = o.version + ".0";
    auto patches_of = [&](const std::string& pkg) {
        std::vector<std::string> ids;
        for (const auto& p : o.patches)
            if (p.package == pkg) ids.push_back(p.id);
        return ids;
    };
    std::vector<std::string> written;
    // Every package ends here, so the patch list, the totals and the list of written packages stay
    // in step. The patches go in first because w.finish() writes pkginfo.
    auto finish = [&](PackageWriter& w, const std::string& pkg) {
        written.push_back(pkg);
        w.patches(patches_of(pkg));
        summary.kbytes += w.finish();
        ++summary.packages;
    };
    std::string product_text = o.name;

    for (const auto& isa : o.isas) {
        // The architecture of packages shared by all platforms of the ISA, such as sparc.all; the
        // platform packages use forms like sparc.kel4u.
        const std::string all = isa.isa + ".all";
        bool x86 = is_x86(isa.isa);
        {
            PackageWriter w(staging.path, "KELWcsr", all, "root", "/", "Core software for a root",
                            version);
            // Many of these stay empty in the package, so no file would bring them into being.
            for (const char* d : {"etc",
                                  "etc/default",
                                  "etc/inet",
                                  "etc/net",
                                  "etc/net/ticlts",
                                  "etc/net/ticots",
                                  "etc/net/ticotsord",
                                  "etc/rc2.d",
                                  "etc/rc3.d",
                                  "etc/dfs",
                                  "etc/fs",
                                  "kernel",
                                  "var",
                                  "var/yp",
                                  "var/nis",
                                  "var/tmp",
                                  "var/sadm",
                                  "var/sadm/system",
                                  "var/sadm/system/admin",
                                  "dev",
                                  "devices",
                                  "mnt",
                                  "home",
                                  "opt",
                                  "export"})
                w.dir(d);
            w.dir("tmp", 01777);
            w.dir("usr", 0775);
            w.file("etc/nsswitch.files", kNsswitchFiles);
            w.file("etc/nsswitch.conf", kNsswitchFiles);
            w.file("etc/nsswitch.nis", nsswitch_for("nis"));
            w.file("etc/nsswitch.nisplus", nsswitch_for("nisplus"));
            w.file("etc/default/init",
                   "# Settings read by init at the start of a client.\nTZ=UTC\nCMASK=022\n");
            w.file("etc/default/login", "CONSOLE=/dev/console\nPASSREQ=YES\n");
            w.file("etc/inet/hosts", "#\n# Internet host table\n#\n127.0.0.1\tlocalhost\n");
            // The target is relative, so that it resolves inside the client's root wherever that
            // is mounted, and not in the server's own /etc.
            w.link("etc/hosts", "./inet/hosts");
            w.file("etc/inet/netmasks",
                   "#\n# The netmasks file associates Internet Protocol (IP) address\n"
                   "# masks with IP network numbers.\n#\n");
            w.link("etc/netmasks", "./inet/netmasks");
            w.file("etc/vfstab",
                   "#device\t\tdevice\t\tmount\t\tFS\tfsck\tmount\tmount\n"
                   "#to mount\tto fsck\t\tpoint\t\ttype\tpass\tat boot\toptions\n#\n"
                   "fd\t-\t/dev/fd\tfd\t-\tno\t-\n/proc\t-\t/proc\tproc\t-\tno\t-\n");
            w.file("etc/system", "* /etc/system of a client of " + product_text + "\n*\n");
            w.file("etc/passwd",
                   "root:x:0:0:Super-User:/:/sbin/sh\ndaemon:x:1:1::/:\nbin:x:2:2::/usr/bin:\n"
                   "sys:x:3:3::/:\nnobody:x:60001:60001:Nobody:/:\n");
            // Holds the same five accounts as etc/passwd above; the two lists have to be changed
            // together.
            w.file("etc/shadow",
                   "root::6445::::::\ndaemon:NP:6445::::::\nbin:NP:6445::::::\nsys:NP:6445::::::\n"
                   "nobody:NP:6445::::::\n",
                   0400);
            w.file("etc/group", "root::0:\nother::1:root\nbin::2:root,daemon\nsys::3:root,bin\n");
            for (const char* t : {"ticlts", "ticots", "ticotsord"})
                w.file(std::string("etc/net/") + t + "/hosts", "# transport hosts\n");
            w.file("etc/dfs/dfstab", "# Place share(1M) commands here for automatic execution\n");
            w.filler(o.filler_files, o.filler_kb);
            finish(w, "KELWcsr");
        }
        for (const auto& p : isa.platforms) {
            PackageWriter w(staging.path, "KELWcar", isa.isa + "." + p, "root", "/",
                            "Core architecture for " + p, version);
            w.dir("kernel/misc");
            w.dir("platform/" + p + "/kernel");
            w.file("platform/" + p + "/kernel/unix", boot_program("unix", p, nv), 0755);
            // Both branches put a file into kernel/misc, but only the x86 one is a real object
            // file.
            if (x86)
                w.file("kernel/misc/sysinit", sysinit_module(), 0755);
            else
                w.file("kernel/misc/modstubs", "modstubs of " + nv + "\n", 0755);
            finish(w, "KELWcar");
        }
        {
            PackageWriter w(staging.path, "KELWcsu", all, "usr", "/", "Core software for /usr",
                            version);
            for (const char* prog : {"bin/sh", "bin/ls", "bin/cp", "sbin/init"})
                w.file(prog, "#!/bin/sh\n# " + std::string(prog) + " of " + product_text + "\n",
                       0555);
            w.dir("sbin/install.d");
            // Offsets are seconds of standard time, with east positive: US/Pacific is -8 * 3600 =
            // -28800 and Asia/Tokyo 9 * 3600 = 32400.
            const struct {
                const char* name;
                const char* abbreviation;
                std::int32_t offset;
            } zones[] = {{"UTC", "UTC", 0},
                         {"GMT", "GMT", 0},
                         {"US/Pacific", "PST", -28800},
                         {"US/Mountain", "MST", -25200},
                         {"US/Eastern", "EST", -18000},
                         {"Europe/Berlin", "CET", 3600},
                         {"Europe/London", "GMT", 0},
                         {"Asia/Tokyo", "JST", 32400}};
            for (const auto& z : zones)
                w.file(std::string("share/lib/zoneinfo/") + z.name, tzif(z.abbreviation, z.offset),
                       0444);
            // The directory is the first character of the terminal's name, in its exact case,
            // because that is where terminfo looks an entry up.
            const struct {
                const char* file;
                const char* names;
            } terms[] = {{"v/vt100", "vt100|dec vt100"},
                         {"v/vt220", "vt220|dec vt220"},
                         {"x/xterm", "xterm|xterm terminal emulator"},
                         {"d/dumb", "dumb|80-column dumb tty"},
                         {"s/sun", "sun|Kel console"},
                         {"A/AT386", "AT386|at386|386 console"}};
            for (const auto& t : terms)
                w.file(std::string("share/lib/terminfo/") + t.file, terminfo(t.names), 0444);
            // Each line holds the alias, a tab and the locale, such as german and de. Without
            // aliases the file is still written, with its heading only.
            std::string lcttab = "# Names of locales and the locales they stand for\n";
            for (const auto& l : locales)
                for (const auto& a : l.aliases) lcttab += a + "\t" + l.locale + "\n";
            w.file("lib/locale/lcttab", lcttab);
            w.file("lib/locale/C/locale_description", "C locale of " + product_text + "\n");
            w.file("lib/locale/C/LC_MESSAGES/KELW_INSTALL_SYSID.mo", message_catalogue());
            w.filler(o.filler_files, o.filler_kb);
            finish(w, "KELWcsu");
        }
        for (const auto& p : isa.platforms) {
            PackageWriter w(staging.path, "KELWplat", isa.isa + "." + p, "usr", "/",
                            "Boot programs for " + p, version);
            std::string nfs = "platform/" + p + "/lib/fs/nfs/";
            w.file(nfs + "inetboot", boot_program("inetboot", p, nv), 0644);
            if (x86) {
                // The two leading bytes come on top of the 2048 from boot_program, so these files
                // have 2050 bytes.
                w.file(nfs + "gluecode.com", "\xeb\xfe" + boot_program("gluecode", p, nv), 0644);
                w.file(nfs + "smc.com", "\xeb\xfe" + boot_program("smc", p, nv), 0644);
            }
            finish(w, "KELWplat");
        }
        {
            PackageWriter w(staging.path, "KELWutil", all, "usr", "/", "Utilities", version);
            for (const char* prog : {"bin/tar", "bin/cpio", "bin/vi"})
                w.file(prog, "#!/bin/sh\n# " + std::string(prog) + " of " + product_text + "\n",
                       0555);
            finish(w, "KELWutil");
        }
        // The kind is kvm and not usr, so no usr/ is put in front: bin/kvmstat lies directly below
        // reloc and reaches /usr/kvm/bin through the base directory.
        if (kvm)
            for (const auto& p : isa.platforms) {
                PackageWriter w(staging.path, "KELWkvm", isa.isa + "." + p, "kvm", "/usr/kvm",
                                "Kernel-architecture programs for " + p, version);
                w.file("bin/kvmstat", "#!/bin/sh\n# kvmstat for " + p + "\n", 0555);
                w.file("lib/libkvm.so.1", "kvm library for " + p + "\n", 0755);
                finish(w, "KELWkvm");
            }
        for (const auto& l : locales) {
            std::string pkg = locale_package(l.locale);
            PackageWriter w(staging.path, pkg, all, "usr", "/", "Locale " + l.locale, version);
            w.file("lib/locale/" + l.locale + "/locale_description", "locale " + l.locale + "\n");
            w.file("lib/locale/" + l.locale + "/LC_MESSAGES/KELW_INSTALL_SYSID.mo",
                   message_catalogue());
            finish(w, pkg);
        }
    }
    // Stands outside the ISA loop, since manual pages do not depend on the architecture: one
    // package with the architecture "all" serves the whole product.
    if (share) {
        PackageWriter w(staging.path, "KELWman", "all", "share", "/usr/share", "Manual pages",
                        version);
        w.file("man/man1/ls.1", ".TH LS 1\n");
        w.file("man/man1/sh.1", ".TH SH 1\n");
        finish(w, "KELWman");
    }

    // Possible only now, as the set of packages depends on the kvm, share and locale choices. A
    // patch for KELWkvm, for instance, is refused on release 10 unless --kvm is given. The
    // exception makes staging remove the tree.
    for (const auto& p : o.patches)
        if (std::find(written.begin(), written.end(), p.package) == written.end())
            throw std::runtime_error("the patch " + p.id + " names the package " + p.package +
                                     ", which is not on the medium");

    // Metacluster table.
    std::vector<std::string> core{"KELWcsr", "KELWcar", "KELWcsu", "KELWplat"};
    // A cluster may list only packages that were written, so these tests repeat the conditions
    // used above.
    if (kvm) core.push_back("KELWkvm");
    std::vector<std::string> extra{"KELWutil"};
    if (share) extra.push_back("KELWman");
    std::vector<vorn::Stanza> toc;
    toc.push_back({"CLUSTER", "KELWCcore", {{"NAME", "Core"}}});
    // toc.back() is the stanza pushed just before, so each loop has to follow its own push_back.
    for (const auto& p : core) toc.back().fields.push_back({"MEMBER", p});
    toc.push_back({"CLUSTER", "KELWCextra", {{"NAME", "Extras"}}});
    for (const auto& p : extra) toc.back().fields.push_back({"MEMBER", p});
    std::vector<MetaclusterOption> metas = o.metaclusters;
    if (metas.empty()) metas = {{"KELWCXall", {}}, {"KELWCXreq", {}}};
    for (size_t i = 0; i < metas.size(); ++i) {
        const auto& m = metas[i];
        std::vector<std::string> members = m.members;
        // Without members of its own, KELWCXreq gets the core cluster and any other metacluster
        // gets both clusters.
        if (members.empty()) {
            if (m.id == "KELWCXreq")
                members = {"KELWCcore"};
            else
                members = {"KELWCcore", "KELWCextra"};
        }
        vorn::Stanza s{"METACLUSTER",
                       m.id,
                       {{"NAME", m.id == "KELWCXreq"   ? "Core system support"
                                 : m.id == "KELWCXall" ? "Entire distribution"
                                                       : m.id}}};
        // The first metacluster given is the default, so the order of the options matters.
        if (i == 0) s.fields.push_back({"DEFAULT", "yes"});
        for (const auto& member : members) s.fields.push_back({"MEMBER", member});
        // Inserting at i puts the metaclusters in their given order ahead of the clusters:
        // KELWCXall, KELWCXreq, KELWCcore, KELWCextra by default.
        toc.insert(toc.begin() + static_cast<long>(i), s);
    }
    vorn::write_file_atomic(staging.path + "/.clustertoc", vorn::render_stanzas(toc), 0644);

    std::vector<vorn::Stanza> loc;
    for (const auto& l : locales)
        loc.push_back(
            {"LOCALE", l.locale, {{"NAME", l.locale}, {"MEMBER", locale_package(l.locale)}}});
    vorn::write_file_atomic(staging.path + "/.locales", vorn::render_stanzas(loc), 0644);

    vorn::KeyValues product{
        {"OS", o.os}, {"VERSION", o.version}, {"REVISION", o.revision}, {"NAME", o.name}};
    // One line for each ISA, in the form that --isa takes, such as sparc:kel4u,kel4v.
    for (const auto& isa : o.isas)
        product.push_back({"ISA", isa.isa + ":" + vorn::join(isa.platforms, ",")});
    vorn::write_file_atomic(staging.path + "/.product", vorn::render_key_values(product), 0644);

    // The name is passed along because the staging directory is not called what the product will
    // be. A Failure is turned into the exception type used for the other errors here.
    try {
        (void)vorn::read_product(staging.path, nv);
    } catch (const vorn::Failure& f) {
        throw std::runtime_error(f.what());
    }
    // Anything found here may go, as the check near the start has already refused it unless
    // replace is set. It has to go first because rename cannot take the place of a directory that
    // is not empty.
    if (vorn::lstat_path(product_dir)) vorn::remove_tree(product_dir);
    if (::rename(staging.path.c_str(), product_dir.c_str()) != 0)
        throw std::runtime_error("cannot put the product in place at " + product_dir);
    // From here on the staging path no longer exists under its old name, and the destructor has
    // nothing to remove.
    staging.keep = true;
    // A replaced product is normally in the list already and must not be entered twice. Writing
    // the marker last means that it names the product only once its directory is in place.
    if (!listed) medium.push_back({"PRODUCT", nv});
    vorn::write_file_atomic(marker, vorn::render_key_values(medium), 0644);
    return summary;
}

}  // namespace media
