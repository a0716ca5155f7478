/*
 * Makes private folders, reads whole files into strings and replaces files whole. The two readers
 * differ in how they report: read_text_file gives a message and takes regular files only, while
 * read_whole_file returns an errno and can also take pipes and devices. Writing goes through
 * FileReplacement, so a failed save keeps the old file.
 */
#include "platform/posix/files/text_file.h"

#include "platform/posix/files/replace_file.h"
#include "platform/posix/process/errno_text.h"
#include "platform/posix/process/write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {

bool make_private_folder(const std::string& folder, std::string& error) {
    // Calling mkdir without looking first leaves no gap in which another process could make the
    // folder and turn this into a failure.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno_text("cannot make " + folder);
        return false;
    }
    return true;
}

bool make_private_folders(const std::string& folder, std::string& error) {
    // The added slash lets the loop treat the last folder like the others. The search starts at 1
    // to pass over a leading slash: "/a/b" makes "/a", then "/a/b".
    const std::string path = folder + "/";
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (!make_private_folder(path.substr(0, at), error)) return false;
    return true;
}

bool make_parent_folders(const std::string& path, std::string& error) {
    const std::size_t slash = path.rfind('/');
    // A bare name lies in the current directory and "/name" in the root, so there is nothing to
    // make.
    if (slash == std::string::npos || slash == 0) return true;
    return make_private_folders(path.substr(0, slash), error);
}

bool read_text_file(const std::string& path, std::string& text, bool& missing, std::string& error) {
    missing = false;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then refuses
    // it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        missing = errno == ENOENT;
        error = errno_text("cannot read " + path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is no regular file";
        ::close(fd);
        return false;
    }
    // Cleared only once the file is known to be regular, so an earlier failure leaves the caller's
    // text untouched.
    text.clear();
    const bool read = read_all(fd, text);
    if (!read) error = errno_text("cannot read " + path);
    ::close(fd);
    return read;
}

int read_whole_file(const std::string& path, std::string& text, bool regular_only) {
    // The system call would stop at the NUL and open a file with a shorter name.
    if (path.find('\0') != std::string::npos) return EINVAL;
    // Non-blocking for the open alone, so that a FIFO without a writer cannot hold it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (regular_only && !S_ISREG(st.st_mode)) {
        error = ENODEV;
    } else {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        text.clear();
        // If read_all fails without setting errno, the zero put here shows it, and EIO is returned
        // in place of a false success.
        errno = 0;
        if (!read_all(fd, text)) error = errno != 0 ? errno : EIO;
    }
    ::close(fd);
    return error;
}

bool replace_whole_file(const std::string& path, std::string_view text, std::string& error) {
    FileReplacement file;
    if (const int e = file.begin(path, 0600); e != 0) {
        error = errno_text("cannot write " + path, e);
        return false;
    }
    // The result can be ignored: commit() returns the error of a failed write and does not rename.
    file.write(text.data(), text.size());
    FileReplacement::Step failed = FileReplacement::Step::NONE;
    if (const int e = file.commit(failed); e != 0) {
        const bool renaming = failed == FileReplacement::Step::RENAME;
        error = errno_text((renaming ? "cannot replace " : "cannot write ") + path, e);
        // Leaving the function destroys `file`, which removes the temporary file.
        return false;
    }
    return true;
}

// The folders must exist first, because the temporary file is created beside the target.
bool replace_text_file(const std::string& path, std::string_view text, std::string& error) {
    return make_parent_folders(path, error) && replace_whole_file(path, text, error);
}

} // namespace halvo::posix
