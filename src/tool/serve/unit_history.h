// What each unit did lately, for the strip of today the page draws in its row: the daemon's
// state changes as they come, kept for a day and at most `per_unit` a unit (the oldest go first),
// so that the history is bounded whatever the house does. The daemon keeps it in a file beside
// the states file, so that a restart keeps the strip:
//     halvo unit history 1
//     A3 on 1767052800 interface-timer
//     A3 dim 7 1767056400 page
// a line per change as the states file writes a state (states.h), each unit's oldest first.
// Pure: no I/O.
#pragma once

#include "tool/serve/states.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace halvo::serve {

class UnitHistory {
  public:
    static constexpr std::int64_t KEPT_SECONDS = 26 * 3600; // today, wherever the host's zone is
    static constexpr std::size_t PER_UNIT = 32;
    explicit UnitHistory(std::size_t per_unit = PER_UNIT) : per_unit_(per_unit) {}

    void record(const StateChange& change);
    // The unit's changes no older than KEPT_SECONDS before `now` (Unix seconds), oldest first:
    // [{"state":"on"|"off"|"dim","level":N|null,"source":...,"at":"...Z"}].
    nlohmann::json of(HOUSECODE housecode, int unit, std::int64_t now) const;

    // The changes no older than KEPT_SECONDS before `now`, as the file holds them.
    std::string serialize(std::int64_t now) const;
    // False with the line that is wrong in `error`; the history is left as it was then.
    bool deserialize(std::string_view text, std::string& error);

    friend bool operator==(const UnitHistory&, const UnitHistory&) = default;

  private:
    std::size_t per_unit_;
    std::array<std::deque<UnitState>, StateTable::UNITS> changes_;
};

} // namespace halvo::serve
