/*
 * Splits a broker URL into host, port and TLS flag without looking the host up. The scheme sets
 * the default port, one closing '/' is dropped, and then host and port are cut apart and checked.
 * Each refusal fills `error` and returns none; success leaves `error` as it was.
 */
#include "tool/mqtt/url.h"

#include <charconv>

namespace halvo::mqtt {

std::optional<BrokerAddress> PARSE_BROKER_URL(std::string_view url, std::string& error) {
    BrokerAddress address;
    std::string_view rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        address.tls = true;
        address.port = 8883;
    } else {
        error = "the broker's URL must start with mqtt:// or mqtts://";
        return std::nullopt;
    }
    if (rest.ends_with('/')) rest.remove_suffix(1);
    // Tested before the messages below that quote parts of the URL, so they do not repeat a
    // password.
    if (rest.find('@') != std::string_view::npos) {
        error =
            "the broker's URL must hold no user or password: put mqtt_user and mqtt_password in "
            "the config file";
        return std::nullopt;
    }
    std::string_view host = rest, port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            error = "an IPv6 address without its closing ']'";
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            error = "unexpected text after the address: " + std::string(after);
            return std::nullopt;
        }
        if (!after.empty()) port = after.substr(1);
        if (after == ":") port = ":";
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        // Cuts at the first colon, so "fe80::1" without brackets leaves the port ":1" and is
        // refused.
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) port = ":";
    }
    if (host.empty()) {
        error = "the broker's URL names no host";
        return std::nullopt;
    }
    for (char c : host)
        if (c == '/' || c == '?' || c == '#' || c <= ' ') {
            error = "not a host name: " + std::string(host);
            return std::nullopt;
        }
    if (!port.empty()) {
        int value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
            error = "not a port from 1 to 65535: " + std::string(port);
            return std::nullopt;
        }
        address.port = value;
    }
    address.host = std::string(host);
    return address;
}

} // namespace halvo::mqtt
