/*
 * Reduces a day's events to the one that last set each unit, then drops the units whose deciding
 * event has run. CATCH_UP walks the events once, keeping the best candidate per unit in a fixed
 * array, and CATCH_UP_LOG puts the resulting steps into one line. Neither keeps state between
 * calls.
 */
#include "tool/house/catch_up.h"

#include "tool/serve/states.h"

#include <array>
#include <cstdio>
#include <optional>

namespace halvo::house {

std::vector<CatchUpStep> CATCH_UP(const schedule::Resolution& today, std::uint8_t today_bit,
                                  int now_minutes, const std::set<int>& ran) {
    constexpr int UNITS = HOUSECODE_COUNT * UNITS_PER_HOUSECODE;
    std::array<std::optional<CatchUpStep>, UNITS> last{};
    for (const schedule::Resolved& r : today.events) {
        const TIMER_EVENT& e = r.event;
        if (IS_VACANT(e) || e.MODE == MODE_SECURITY || (r.days & today_bit) == 0 ||
            r.minutes >= now_minutes)
            continue;
        // The dim level sits in the upper four bits of LEVEL_FUNCTION: an upper half of 5 gives
        // dim 5. Both dim functions become FUNCTION_DIM.
        const std::uint8_t function = FUNCTION_OF(static_cast<std::uint8_t>(e.LEVEL_FUNCTION));
        Action action;
        if (function == FUNCTION_ON || function == FUNCTION_OFF)
            action = {function, 0};
        else if (function == FUNCTION_DIM || function == FUNCTION_DIM_REPORTED)
            action = {FUNCTION_DIM, (e.LEVEL_FUNCTION >> 4) & 0x0F};
        else
            continue;
        const std::optional<HOUSECODE> housecode =
            HOUSECODE_OF_CODE(static_cast<std::uint8_t>(e.HOUSECODE_CODE));
        if (!housecode) continue;
        const UnitSet units = UnitSet::of_bytes(static_cast<std::uint8_t>(e.UNITS_1_8),
                                                static_cast<std::uint8_t>(e.UNITS_9_16));
        for (int u = 1; u <= UNITS_PER_HOUSECODE; ++u) {
            if (!units.has(u)) continue;
            // A3 is index 2, B2 is 17 and P16 is 255, so reading the array in order gives the
            // steps by housecode and unit.
            auto& slot = last[static_cast<std::size_t>(static_cast<int>(*housecode) * 16 + u - 1)];
            // The events may come in any order. An entry without a slot number counts as -1 and
            // loses a tie to a numbered one.
            if (slot && (slot->minutes > r.minutes ||
                         (slot->minutes == r.minutes && slot->slot > r.entry.slot.value_or(-1))))
                continue;
            slot = CatchUpStep{*housecode, u, action, r.entry.slot.value_or(-1), r.minutes};
        }
    }
    std::vector<CatchUpStep> steps;
    // The ran slots are checked only after the last event is chosen. With A3 on at 07:00 and off
    // at 09:00, an off that ran means no step; skipping it earlier would bring back the stale on.
    for (const auto& step : last)
        if (step && !ran.contains(step->slot)) steps.push_back(*step);
    return steps;
}

std::string CATCH_UP_LOG(const std::vector<CatchUpStep>& steps) {
    if (steps.empty()) return "catch-up: nothing to send";
    std::string text = "catch-up: ";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const CatchUpStep& s = steps[i];
        char time[8];
        std::snprintf(time, sizeof time, "%02d:%02d", s.minutes / 60 % 100, s.minutes % 60);
        text += (i ? ", " : "") + serve::unit_name(s.housecode, s.unit) + " " +
                ACTION_TEXT(s.action) + " (slot " + std::to_string(s.slot) + ", " + time + ")";
    }
    return text;
}

} // namespace halvo::house
