/*
 * Turns a host name and port into a list of distinct numeric address strings, in the order the
 * system resolver gives them, or an error text when there are none.
 */
#include "platform/posix/mqtt/resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace halvo::posix {

HostAddresses resolve_host(const std::string& host, int port) {
    HostAddresses found;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps the resolver from listing each address again for datagram and raw
    // sockets.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM only says that the cause is in errno, so it gets a fixed text.
        found.error = rc == EAI_SYSTEM ? "the lookup failed" : ::gai_strerror(rc);
        return found;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) != 0)
            continue;
        // Entries with the same text collapse into the first, keeping its place.
        if (std::find(found.numeric.begin(), found.numeric.end(), text) == found.numeric.end())
            found.numeric.emplace_back(text);
    }
    if (found.numeric.empty()) found.error = "no address";
    return found;
}

} // namespace halvo::posix
