/*
 * Keeps named files in one folder and holds no state but the folder's path, so each call sees the
 * disk as it is then. Calls that take a name turn it into a path through path_of first and give up
 * on an empty result. Reading and replacing are handed to the text file helpers, while listing,
 * removing and sizing use system calls directly.
 */
#include "platform/posix/files/store_folder.h"

#include "platform/posix/files/text_file.h"
#include "platform/posix/process/errno_text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {

std::string FolderStore::path_of(const std::string& name, std::string& error) const {
    // A NUL is refused because c_str() would end there and reach another file: "a\0b" would open
    // "a". Names such as "..a" pass.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        error = "'" + name + "' is no file of " + folder_;
        return {};
    }
    return folder_ + "/" + name;
}

std::vector<std::string> FolderStore::names() {
    std::vector<std::string> out;
    DIR* folder = ::opendir(folder_.c_str());
    // A folder that cannot be opened looks the same as an empty one.
    if (folder == nullptr) return out;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Links are not followed, so a symbolic link is left out even when it names a regular
        // file. The order is readdir's, unsorted.
        struct stat st {};
        if (name != "." && name != ".." &&
            ::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            out.push_back(name);
    }
    ::closedir(folder);
    return out;
}

bool FolderStore::read(const std::string& name, std::string& bytes, bool& missing,
                       std::string& error) {
    // Cleared first, so a refused name is an error and not a missing file.
    missing = false;
    const std::string path = path_of(name, error);
    if (path.empty()) return false;
    return read_text_file(path, bytes, missing, error);
}

bool FolderStore::replace(const std::string& name, std::string_view bytes, std::string& error) {
    const std::string path = path_of(name, error);
    if (path.empty()) return false;
    return replace_text_file(path, bytes, error);
}

bool FolderStore::remove(const std::string& name, std::string& error) {
    const std::string path = path_of(name, error);
    if (path.empty()) return false;
    // Removing a file that does not exist fails with ENOENT.
    if (::unlink(path.c_str()) == 0) return true;
    error = errno_text("cannot remove " + path);
    return false;
}

std::optional<std::uint64_t> FolderStore::size(const std::string& name) {
    std::string error;
    const std::string path = path_of(name, error);
    struct stat st {};
    // lstat agrees with names(): a link or folder has no size here.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace halvo::posix
