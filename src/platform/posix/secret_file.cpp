/*
 * Judges a path by the mode bits stat reports, following a link to its target.
 */
#include "platform/posix/secret_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace halvo::posix {

std::string SECRET_FILE_PROBLEM(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
    // Mode 0640 keeps its group-read bit and is refused; 0600 leaves zero.
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0)
        return path + " holds a password but others can read it; refused. Make it yours " +
               "alone: chmod 600 " + path;
    return {};
}

} // namespace halvo::posix
