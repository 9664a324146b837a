// One line of a root's package contents file (var/sadm/install/contents), as the packaging
// commands, installf and the install library family all read and write it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testbed/text.h"

namespace testbed::contents {

struct Record {
    std::string path;    // absolute, inside the root
    std::string target;  // link target for ftype s and l
    std::string ftype;   // d x f e v s l p b c
    std::string klass = "none";
    std::vector<std::string> attributes;  // mode owner group [size cksum mtime] / major minor ...
    std::vector<std::string> packages;
};

// Fields after the class that belong to the entry's type; the rest name packages.
inline std::size_t attribute_count(const std::string& ftype) {
    if (ftype == "d" || ftype == "x" || ftype == "p") return 3;
    if (ftype == "f" || ftype == "e" || ftype == "v") return 6;
    if (ftype == "b" || ftype == "c") return 5;
    return 0;
}

// Null for a comment, a blank line or a malformed line.
inline std::optional<Record> parse_line(const std::string& line) {
    if (line.empty() || line[0] == '#') return std::nullopt;
    const std::vector<std::string> w = text::split_words(line);
    if (w.size() < 3) return std::nullopt;
    Record r;
    const std::size_t eq = w[0].find('=');
    r.path = w[0].substr(0, eq);
    if (eq != std::string::npos) r.target = w[0].substr(eq + 1);
    r.ftype = w[1];
    r.klass = w[2];
    const std::size_t attrs = attribute_count(r.ftype);
    if (w.size() < 3 + attrs) return std::nullopt;
    r.attributes.assign(w.begin() + 3, w.begin() + 3 + static_cast<long>(attrs));
    r.packages.assign(w.begin() + 3 + static_cast<long>(attrs), w.end());
    return r;
}

inline std::string format_line(const Record& r) {
    std::vector<std::string> w{r.target.empty() ? r.path : r.path + "=" + r.target, r.ftype,
                               r.klass};
    w.insert(w.end(), r.attributes.begin(), r.attributes.end());
    w.insert(w.end(), r.packages.begin(), r.packages.end());
    return text::join(w, " ");
}

}  // namespace testbed::contents
