/*
 * Resolves a path to its real device node, then looks for a link in the by-id folder that resolves
 * to the same node; the node's own numbers serve only when none does.
 */
#include "platform/posix/serial/line_identity.h"

#include "platform/posix/process/errno_text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace halvo::posix {
namespace {

// On failure `out` is untouched and errno is still realpath's, which the caller's error text
// relies on.
bool real_path(const std::string& path, std::string& out) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;
    out = real.get();
    return true;
}

} // namespace

std::string line_identity(const std::string& path, std::string& error, const std::string& by_id) {
    std::string real;
    struct stat node {};
    if (!real_path(path, real) || ::stat(real.c_str(), &node) != 0) {
        error = errno_text(path);
        return {};
    }
    if (!S_ISCHR(node.st_mode)) {
        error = path + ": not a character device";
        return {};
    }
    // A folder that cannot be opened is no error: the node's numbers are used instead.
    if (DIR* folder = ::opendir(by_id.c_str())) {
        std::string found;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string target;
            // readdir gives no fixed order, so the smallest name keeps the answer the same between
            // calls.
            if (real_path(by_id + "/" + name, target) && target == real &&
                (found.empty() || name < found))
                found = name; // the first by name, should several point at it
        }
        ::closedir(folder);
        if (!found.empty()) return by_id + "/" + found;
    }
    char text[96];
    // Nanoseconds are padded to nine digits: 5 prints as ".000000005".
    std::snprintf(text, sizeof text, " %u:%u %lld.%09ld", ::major(node.st_rdev),
                  ::minor(node.st_rdev), static_cast<long long>(node.st_ctim.tv_sec),
                  static_cast<long>(node.st_ctim.tv_nsec));
    return real + text;
}

} // namespace halvo::posix
