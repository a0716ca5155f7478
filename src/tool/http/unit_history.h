// What each unit did lately, for the strip of today the page draws in its row: the daemon's
// state changes as they come, kept in memory for a day and at most `per_unit` a unit (the oldest
// go first), so that the history is bounded whatever the house does. Pure.
#pragma once

#include "tool/serve/states.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace halvo::web {

class UnitHistory {
  public:
    static constexpr std::int64_t KEPT_SECONDS = 26 * 3600; // today, wherever the host's zone is
    explicit UnitHistory(std::size_t per_unit = 32) : per_unit_(per_unit) {}

    void record(const serve::StateChange& change);
    // The unit's changes no older than KEPT_SECONDS before `now` (Unix seconds), oldest first:
    // [{"state":"on"|"off"|"dim","level":N|null,"source":...,"at":"...Z"}].
    nlohmann::json of(HOUSECODE housecode, int unit, std::int64_t now) const;

  private:
    std::size_t per_unit_;
    std::array<std::deque<serve::UnitState>, serve::StateTable::UNITS> changes_;
};

} // namespace halvo::web
