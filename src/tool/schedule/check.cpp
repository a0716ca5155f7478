/*
 * Takes a schedule text through parsing, resolving and, on request, the device check, and gathers
 * what each stage finds into one ordered list, so that a user sees all problems in one go. It also
 * turns an apply plan into slot-by-slot changes, each worded from the device's table and the
 * wanted one.
 */
#include "tool/schedule/check.h"

#include <algorithm>
#include <utility>

namespace halvo::schedule {

Checked CHECK_SCHEDULE(std::string_view text, const Aliases& aliases, const When& when,
                       bool for_device) {
    const Parsed parsed = PARSE_SCHEDULE(text, aliases);
    Checked checked;
    checked.resolution = RESOLVE_SCHEDULE(parsed.schedule, when);
    const Resolution& r = checked.resolution;
    checked.said = parsed.errors;
    checked.said.insert(checked.said.end(), r.errors.begin(), r.errors.end());
    if (for_device) {
        const std::vector<Error> device = CHECK_FOR_DEVICE(r);
        checked.said.insert(checked.said.end(), device.begin(), device.end());
    }
    // Counted before the warnings join the list, so a text with warnings alone still passes
    // `ok()`.
    checked.errors = checked.said.size();
    for (Error w : r.warnings) {
        w.message = "warning: " + w.message;
        checked.said.push_back(std::move(w));
    }
    // Stable, so at one position errors stay ahead of warnings and parse errors ahead of resolve
    // errors.
    std::stable_sort(checked.said.begin(), checked.said.end(), [](const Error& a, const Error& b) {
        return std::pair(a.line, a.column) < std::pair(b.line, b.column);
    });
    return checked;
}

std::vector<SlotChange> CHANGES_OF(const Plan& plan, const EventTable& device,
                                   const EventTable& wanted) {
    std::vector<SlotChange> out;
    for (const int slot : plan.downloads) {
        const TIMER_EVENT& old = device[static_cast<std::size_t>(slot)];
        SlotChange c{slot, IS_VACANT(old) ? SlotChange::Action::ADD : SlotChange::Action::CHANGE,
                     std::nullopt, EVENT_WORDS(slot, wanted[static_cast<std::size_t>(slot)])};
        if (!IS_VACANT(old)) c.from = EVENT_WORDS(slot, old);
        out.push_back(std::move(c));
    }
    for (const int slot : plan.clears)
        out.push_back({slot, SlotChange::Action::CLEAR,
                       EVENT_WORDS(slot, device[static_cast<std::size_t>(slot)]), std::nullopt});
    // Downloads 5 and 9 with a clear of 7 come out as 5, 7, 9.
    std::sort(out.begin(), out.end(),
              [](const SlotChange& a, const SlotChange& b) { return a.slot < b.slot; });
    return out;
}

} // namespace halvo::schedule
