// The connection one part of the daemon keeps to a broker (the Home Assistant bridge's), as that
// part knows it, for another to show (the page): where it goes, whether it is up, and while it
// is not, why the last attempt failed.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace halvo::serve {

struct BrokerState {
    std::string address; // as the log names it: "mqtt://127.0.0.1:1883"
    bool connected = false;
    std::string trouble; // while not connected: the last attempt's failure; empty before one
    friend bool operator==(const BrokerState&, const BrokerState&) = default;
};

// The broker's state now; none when no part of the daemon keeps one.
using BrokerSource = std::function<std::optional<BrokerState>()>;

} // namespace halvo::serve
