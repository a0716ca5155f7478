// The Unix socket address of a path, for the daemon's server and its clients.
#pragma once

#include <string>
#include <sys/un.h>

namespace halvo::posix {

// False, with the reason, when `path` is too long for a socket's address.
bool socket_address(const std::string& path, sockaddr_un& a, std::string& error);

} // namespace halvo::posix
