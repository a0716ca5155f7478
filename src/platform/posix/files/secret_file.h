// A file that may hold a secret (the config file with mqtt_password or http_password): read
// whole, and judged on the same open file, so that what is judged is what is read. Only its
// owner, the user running the program, may read or write it.
#pragma once

#include <string>

namespace halvo::posix {

struct SecretFileRead {
    int error = 0;       // 0, or the errno of the open or read (ENOENT: no such file)
    std::string text;    // the whole file
    std::string problem; // why it must not hold a secret; empty: it may
};

// Reads the file at `path` (following a symbolic link) and judges it by fstat of the open file;
// `what` is the secret, as the problem names it ("a password", "a private key").
SecretFileRead READ_SECRET_FILE(const std::string& path, const std::string& what = "a password");

// Why a file of permission bits `mode` owned by user `owner` must not hold a secret of the user
// `user` (empty: it may): its group or others may read or write it, or another user owns it. The
// reason names `path`, the secret (`what`) and the fix.
std::string SECRET_FILE_PROBLEM(const std::string& path, unsigned mode, unsigned owner,
                                unsigned user, const std::string& what = "a password");

// Puts `text` in a new file at `path`, mode 0600 whatever the umask, in one rename once it is
// whole (a file there before is replaced). False with the reason in `error`.
bool WRITE_SECRET_FILE(const std::string& path, const std::string& text, std::string& error);

} // namespace halvo::posix
