/*
 * Parses the text that says where the page listens and lists the Host values that belong to that
 * address. PARSE_LISTEN splits the address from the port, checks the port first and the address
 * second, and then sets the loopback flag, on which hosts() relies to add localhost.
 */
#include "tool/http/listen.h"

#include <algorithm>

namespace halvo::web {

std::vector<std::string> ListenAddress::hosts() const {
    const std::string port_text = ":" + std::to_string(port);
    const bool v6 = address.find(':') != std::string::npos;
    // An IPv6 address gets its brackets back, since PARSE_LISTEN stores it without them: "::1"
    // becomes "[::1]:8290".
    std::vector<std::string> out = {(v6 ? "[" + address + "]" : address) + port_text};
    if (loopback) out.push_back("localhost" + port_text);
    return out;
}

std::optional<ListenAddress> PARSE_LISTEN(std::string_view text, std::string& error) {
    ListenAddress listen;
    std::string_view port = text;
    // Stays in place when the text is a port alone.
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
        // The split was at the last colon, so "::1:8290" leaves "::1" as the address; a colon
        // still in it means IPv6 without brackets.
        if (listen.address.find(':') != std::string::npos) {
            error = "'" + std::string(text) + "': an IPv6 address goes in brackets, [::1]:8290";
            return std::nullopt;
        }
    }
    const bool v6 =
        text.starts_with('[') && !listen.address.empty() &&
        listen.address.find(':') != std::string::npos &&
        listen.address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
    // Five digits at most keep std::stoi from overflowing; 99999 gets through here and fails the
    // range check. Text that is no number becomes port 0, which the same check refuses.
    bool digits_only = !port.empty() && port.size() <= 5;
    for (const char c : port) digits_only = digits_only && c >= '0' && c <= '9';
    listen.port = digits_only ? std::stoi(std::string(port)) : 0;
    if (listen.port < 1 || listen.port > 65535) {
        error = "'" + std::string(text) + "': expected [ADDR:]PORT with a port of 1 to 65535";
        return std::nullopt;
    }
    bool v4 = !v6;
    int parts = 0;
    if (v4) { // four numbers 0..255
        std::size_t from = 0;
        // The bound includes the size itself, so that a trailing dot, as in "1.2.3.4.", yields an
        // empty last part and is refused. An empty address fails the same way.
        while (v4 && from <= listen.address.size()) {
            const std::size_t dot = std::min(listen.address.find('.', from), listen.address.size());
            const std::string part = listen.address.substr(from, dot - from);
            // The tests go from left to right: std::stoi sees only one to three digits and so
            // cannot throw.
            v4 = !part.empty() && part.size() <= 3 &&
                 part.find_first_not_of("0123456789") == std::string::npos && std::stoi(part) < 256;
            ++parts;
            from = dot + 1;
        }
        v4 = v4 && parts == 4;
    }
    if (!v4 && !v6) {
        error = "'" + listen.address + "' is no IP address (e.g. 127.0.0.1 or [::1])";
        return std::nullopt;
    }
    if (listen.address == "0.0.0.0" || listen.address == "::" || listen.address == "0::0") {
        error = "'" + std::string(text) +
                "' means every address: give the one the page is reached by (e.g. "
                "192.168.1.5:8290)";
        return std::nullopt;
    }
    listen.loopback = v6 ? listen.address == "::1" : listen.address.starts_with("127.");
    return listen;
}

} // namespace halvo::web
