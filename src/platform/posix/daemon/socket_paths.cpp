// Where the daemon's socket is: the user's private folder, or the system service's.
#include "platform/posix/daemon/socket_address.h"
#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/files/state_paths.h"
#include "platform/posix/files/text_file.h"
#include "platform/posix/process/errno_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {

bool socket_address(const std::string& path, sockaddr_un& a, std::string& error) {
    a = {};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        error = "the socket path " + path + " is too long";
        return false;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

namespace {

bool private_folder(const std::string& dir, bool make, std::string& error) {
    if (make && !make_private_folder(dir, error)) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        error = errno_text("cannot look at " + dir);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
        error = dir + " is not a folder of this user's alone (mode 0700); refused";
        return false;
    }
    return true;
}

// A folder that only its owner may change (the system service's, which members of its group
// may enter): `owner` its owner, or any owner when negative.
bool unwritable_by_others(const std::string& dir, long owner) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0022) == 0 &&
           (owner < 0 || st.st_uid == static_cast<uid_t>(owner));
}

bool socket_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The system service's folder: its unit's RuntimeDirectory=.
std::string system_folder() {
    const char* chosen = std::getenv("HALVO_SYSTEM_RUNTIME_DIR");
    return chosen != nullptr && chosen[0] == '/' ? chosen : "/run/halvo";
}

} // namespace

unsigned own_uid() {
    return ::getuid();
}

bool daemon_socket_path(std::string& path, std::string& error, bool make, const std::string& name) {
    const std::string socket = name.empty() ? "/cp290.sock" : "/cp290-" + name + ".sock";
    // The daemon as a system service: the folder its unit made. (A client run by some other
    // unit with a RuntimeDirectory= of its own looks where every client looks.)
    const std::string unit = make ? unit_directory("RUNTIME_DIRECTORY") : std::string();
    if (!unit.empty()) {
        if (!unwritable_by_others(unit, ::getuid())) {
            error = unit + " is not a folder of this user's that only it may change; refused";
            return false;
        }
        path = unit + socket;
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime && runtime[0] == '/'
                                ? std::string(runtime) + "/halvo"
                                : "/tmp/halvo-" + std::to_string(::getuid());
    const bool own = private_folder(dir, make, error);
    if (make) {
        if (own) path = dir + socket;
        return own;
    }
    // A client: the user's own daemon first, else the system service's when it serves.
    if (own && socket_at(dir + socket)) {
        path = dir + socket;
        return true;
    }
    const std::string system = system_folder();
    if (unwritable_by_others(system, -1) && socket_at(system + socket)) {
        path = system + socket;
        return true;
    }
    if (own) path = dir + socket;
    return own;
}

bool page_address_path(std::string& path, std::string& error, bool make, const std::string& name) {
    if (!daemon_socket_path(path, error, make, name)) return false;
    path.replace(path.size() - std::string_view(".sock").size(), std::string::npos, ".page");
    return true;
}

std::vector<std::string> daemon_socket_paths() {
    std::string path, error;
    if (!daemon_socket_path(path, error)) return {};
    const std::string dir = path.substr(0, path.rfind('/'));
    std::vector<std::string> named;
    if (DIR* folder = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name.starts_with("cp290-") && name.ends_with(".sock"))
                named.push_back(dir + "/" + std::string(name));
        }
        ::closedir(folder);
    }
    std::sort(named.begin(), named.end());
    named.insert(named.begin(), path);
    return named;
}

} // namespace halvo::posix
