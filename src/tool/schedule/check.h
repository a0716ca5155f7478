// A schedule's text checked as `cp290 schedule check` checks it, for every reader that reports
// on a text (the command, the page's editor): parsed, resolved for a date and, for the
// interface, held against what a record can be. Pure.
#pragma once

#include "tool/schedule/plan.h"
#include "tool/schedule/resolve.h"

#include <optional>
#include <string>

#include <cstddef>
#include <string_view>
#include <vector>

namespace halvo::schedule {

struct Checked {
    Resolution resolution;
    // Every error and warning in line and column order; a warning's message starts "warning: ".
    std::vector<Error> said;
    std::size_t errors = 0; // how many of `said` are errors
    bool ok() const { return errors == 0; }
};

// `for_device`: also where a record would not stay as written on the interface.
Checked CHECK_SCHEDULE(std::string_view text, const Aliases& aliases, const When& when,
                       bool for_device = true);

// A plan slot by slot, in slot order: a download to a vacant slot adds, one over an event
// changes it, a clear clears; `from` and `to` as EVENT_WORDS (none for a vacant side).
struct SlotChange {
    int slot = 0;
    enum class Action : std::uint8_t { ADD, CHANGE, CLEAR } action = Action::ADD;
    std::optional<std::string> from, to;
};
std::vector<SlotChange> CHANGES_OF(const Plan& plan, const EventTable& device,
                                   const EventTable& wanted);

} // namespace halvo::schedule
