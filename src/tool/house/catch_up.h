// Catch-up (config `catch_up = on`): after a power cut, an unplugged line or a daemon that was
// down, each unit the schedule drives gets the state the schedule gives it for now: the last of
// its events that ran today before now, once. Pure: the resolved schedule of today, today's day
// bit, the local minute of the day and the slots whose event ran already come in.
//
// Left out: security events (MODE_SECURITY), since the interface itself picks their minute in
// the hour and nothing tells whether one ran; events of other days; events of the minute now and
// later (the interface runs them itself); functions that leave a module's state unknown (only
// on, off and dim count). A unit whose last event today is in `ran` (seen as a timer report,
// or caught up before) is left alone: the daemon adds the slots it sends to `ran`.
//
//     const auto steps = CATCH_UP(resolution, schedule::DAY_BIT_OF(today), now_minutes, ran);
//     log(CATCH_UP_LOG(steps));          // "catch-up: A3 on (slot 4, 07:00), B2 dim 5 (slot 9,
//                                        // 18:30)"
//     for (const CatchUpStep& s : steps) { send(s); ran.insert(s.slot); }
#pragma once

#include "tool/house/pending_actions.h"
#include "tool/schedule/resolve.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace halvo::house {

struct CatchUpStep {
    HOUSECODE housecode = A;
    int unit = 1;
    Action action;
    int slot = 0;    // the event that gives it
    int minutes = 0; // its minute of the day
    friend bool operator==(const CatchUpStep&, const CatchUpStep&) = default;
};

// One step per unit, A1 first. Of two events of a unit in one minute the higher slot's wins
// (the interface runs a minute's events in slot order).
std::vector<CatchUpStep> CATCH_UP(const schedule::Resolution& today, std::uint8_t today_bit,
                                  int now_minutes, const std::set<int>& ran);

// "catch-up: A3 on (slot 4, 07:00), B2 dim 5 (slot 9, 18:30)"; "catch-up: nothing to send".
std::string CATCH_UP_LOG(const std::vector<CatchUpStep>& steps);

} // namespace halvo::house
