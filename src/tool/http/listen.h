// Where the daemon serves its page, as `--http` and `http =` give it. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::web {

// Where the page is served: `PORT` (on 127.0.0.1), `ADDR:PORT` or `[IPV6]:PORT`.
struct ListenAddress {
    std::string address;
    int port = 0;
    bool loopback = false;
    // What a browser puts in the Host header for it ("127.0.0.1:8290", "localhost:8290").
    std::vector<std::string> hosts() const;
};
// None with the reason in `error`. An address that means every address (0.0.0.0, ::) is
// refused: the Host check needs the one the page is reached by.
std::optional<ListenAddress> PARSE_LISTEN(std::string_view text, std::string& error);

} // namespace halvo::web
