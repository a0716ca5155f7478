// The broker's address as `--mqtt` takes it: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
// (TLS, with the CA file from the config's mqtt_ca). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvo::mqtt {

struct BrokerAddress {
    std::string host; // a name or an address; an IPv6 address without its brackets
    int port = 1883;  // 1883 plain, 8883 TLS by default
    bool tls = false;
    friend bool operator==(const BrokerAddress&, const BrokerAddress&) = default;
};

// The address, or none with why in `error`. A user or password in the URL is refused: they
// belong in the config file, where others cannot read them.
std::optional<BrokerAddress> PARSE_BROKER_URL(std::string_view url, std::string& error);

} // namespace halvo::mqtt
