// The command policy: `set` messages wait in the bridge's outbox until their turn in the
// daemon's one queue comes. Each waiting command holds one place in that queue; a brightness
// change for a unit whose previous brightness change still waits replaces it (a slider dragged
// in Home Assistant sends only its last position), and a command older than 60 s when its turn
// comes is dropped, never run late. Also the reconnect delays. Pure: the time is passed in, in
// milliseconds of the daemon's clock (serve::Clock::monotonic_ms()).
#pragma once

#include "protocol/values.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace halvo::mqtt {

inline constexpr std::int64_t STALE_AFTER_MS = 60'000;

// A direct command for one unit: what goes into the device's command 1.
struct UnitCommand {
    HOUSECODE housecode = A;
    int number = 1; // 1..16
    std::uint8_t level_function = 0;
    friend bool operator==(const UnitCommand&, const UnitCommand&) = default;
};

struct WaitingCommand {
    UnitCommand command;
    std::string unit_name;        // for the log
    std::int64_t accepted_ms = 0; // when the bridge received the `set`
};

struct TakenCommand {
    WaitingCommand waiting;
    bool stale = false; // older than STALE_AFTER_MS: drop it and say so
};

class CommandOutbox {
  public:
    // Adds a command. True when it needs a place of its own in the daemon's queue; false when it
    // replaced a waiting brightness change of the same unit (which keeps its place).
    bool offer(const WaitingCommand& command);
    // The command whose turn has come, oldest first; none when nothing waits.
    std::optional<TakenCommand> take(std::int64_t now_ms);
    std::size_t waiting() const { return waiting_.size(); }

  private:
    std::deque<WaitingCommand> waiting_;
};

// The delay in milliseconds before reconnect attempt `attempt` (0 first): 1 s, doubling, at
// most 30 s.
std::int64_t RECONNECT_DELAY_MS(int attempt);

} // namespace halvo::mqtt
