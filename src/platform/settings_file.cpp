/*
 * Looks up one name in a root-only settings file. The file is opened once, and its type, owner and
 * mode are checked on that descriptor before a byte is read, so the file checked is the file
 * parsed. The whole text is then scanned line by line. When the result is kSettingAbsent, the
 * caller's value is untouched.
 */
#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/password_crypt.h"
#include "platform/table_rewrite.h"

namespace rkoss::platform {

int read_setting(std::string_view name, std::string* value, std::string* reason, const char* file) {
    try {
        // O_NONBLOCK keeps a FIFO at this path from hanging the open before the file type is
        // checked.
        systables::fd_holder fd(
            ::open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!fd) {
            if (errno == ENOENT) return kSettingAbsent;
            if (reason) *reason = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
            return kSettingRefused;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            if (reason) *reason = std::strerror(errno);
            return kSettingRefused;
        }
        if (!S_ISREG(st.st_mode)) {
            if (reason) *reason = "not a regular file";
            return kSettingRefused;
        }
        // Mode 0640 leaves 040 under the mask and is refused; 0600 leaves 0.
        if (st.st_uid != 0 || (st.st_mode & 077) != 0) {
            if (reason) *reason = "others than root may read or change it";
            return kSettingRefused;
        }
        systables::file_bytes bytes;
        if (const int err = systables::read_all(fd.get(), &bytes); err != 0) {
            if (reason) *reason = std::strerror(err);
            return kSettingRefused;
        }
        const std::string_view text = bytes.view();
        int outcome = kSettingAbsent;
        std::size_t pos = 0;
        // There is no early exit on a match, so a later duplicate wins.
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty() || line.front() == '#') continue;
            // For name "ab", "ab=x" matches but "abc=x" and "ab =x" do not.
            if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=') {
                if (value) {
                    wipe(value);
                    value->assign(line.substr(name.size() + 1));
                }
                outcome = kSettingFound;
            }
        }
        // The text view points into this buffer, so wiping waits until parsing ends.
        wipe(bytes.data.get(), bytes.size);
        return outcome;
    } catch (const std::bad_alloc&) {
        // Clearing needs no memory, unlike storing a message.
        if (reason) reason->clear();
        return kSettingRefused;
    }
}

}  // namespace rkoss::platform
