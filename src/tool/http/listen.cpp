#include "tool/http/listen.h"

#include "tool/http/ip_literal.h"

#include <algorithm>
#include <array>

namespace halvo::web {

std::vector<std::string> ListenAddress::hosts() const {
    const std::string port_text = ":" + std::to_string(port);
    const bool v6 = address.find(':') != std::string::npos;
    std::vector<std::string> out = {(v6 ? "[" + address + "]" : address) + port_text};
    if (loopback) out.push_back("localhost" + port_text);
    return out;
}

std::optional<ListenAddress> PARSE_LISTEN(std::string_view text, std::string& error) {
    ListenAddress listen;
    std::string_view port = text;
    listen.address = "127.0.0.1";
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) {
            error = "'" + std::string(text) + "': expected [IPV6]:PORT";
            return std::nullopt;
        }
        listen.address = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        listen.address = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (listen.address.find(':') != std::string::npos) {
            error = "'" + std::string(text) + "': an IPv6 address goes in brackets, [::1]:8290";
            return std::nullopt;
        }
    }
    // Judged by its bytes, as the kernel will read it: `[::0]` means every address too.
    const auto v6 = text.starts_with('[') ? IPV6_LITERAL(listen.address) : std::nullopt;
    const auto v4 = text.starts_with('[') ? std::nullopt : IPV4_LITERAL(listen.address);
    bool digits_only = !port.empty() && port.size() <= 5;
    for (const char c : port) digits_only = digits_only && c >= '0' && c <= '9';
    listen.port = digits_only ? std::stoi(std::string(port)) : 0;
    if (listen.port < 1 || listen.port > 65535) {
        error = "'" + std::string(text) + "': expected [ADDR:]PORT with a port of 1 to 65535";
        return std::nullopt;
    }
    if (!v4 && !v6) {
        error = "'" + listen.address + "' is no IP address (e.g. 127.0.0.1 or [::1])";
        return std::nullopt;
    }
    const auto zero = [](const auto& bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
    };
    if (v6 ? zero(*v6) : zero(*v4)) {
        error = "'" + std::string(text) +
                "' means every address: give the one the page is reached by (e.g. "
                "192.168.1.5:8290)";
        return std::nullopt;
    }
    constexpr std::array<std::uint8_t, 16> V6_LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 1};
    listen.loopback = v6 ? *v6 == V6_LOOPBACK : (*v4)[0] == 127;
    return listen;
}

} // namespace halvo::web
