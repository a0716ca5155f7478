// The broker's name looked up (getaddrinfo), for the bridge's connection to run on a thread of
// its own: the lookup may take seconds (a resolver that does not answer), and the daemon's loop
// must not wait for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace halvo {

struct HostAddresses {
    std::vector<std::string> numeric; // "127.0.0.1", "::1": in the resolver's order
    std::string error;                // empty: found
};

// Looks `host` up for a TCP connection to `port`; blocks for as long as the lookup takes. Called
// on the connection's own thread, never on the daemon's loop.
using HostResolver = std::function<HostAddresses(const std::string& host, int port)>;

namespace posix {

// A HostResolver through getaddrinfo: the addresses the host can reach (AI_ADDRCONFIG), as
// numeric text; a numeric host is its own address, found at once.
HostAddresses resolve_host(const std::string& host, int port);

} // namespace posix
} // namespace halvo
