/*
 * Compares the event table an interface holds with a wanted one, slot by slot, and sorts the slots
 * into the lists of a Plan, which the text functions at the end turn into words. Records are
 * compared as bytes, with a looser comparison that lets a time or a day differ, used both to tell
 * replaced events from moved ones and to find a line's earlier slot. Where unnamed lines are to be
 * placed around the held events, PLACE_BESIDE has to run before PLAN_APPLY, because it rebuilds
 * the table and the slot set that PLAN_APPLY takes as input.
 */
#include "tool/schedule/plan.h"

#include "tool/schedule/schedule.h"

#include <algorithm>
#include <cstdlib>

namespace halvo::schedule {
namespace {

// The device holds bytes: two records are the same on the interface when their bytes are.
bool same_on_device(const TIMER_EVENT& held, const TIMER_EVENT& wanted) {
    // Vacancy is settled before the bytes: two vacant records match whatever else they hold, and a
    // vacant one never matches a defined one.
    if (IS_VACANT(held) || IS_VACANT(wanted)) return IS_VACANT(held) && IS_VACANT(wanted);
    return held.bytes() == wanted.bytes();
}

bool one_day(std::uint8_t mode) {
    return mode == MODE_TODAY || mode == MODE_TOMORROW;
}

// The same event but for what `time` and `day` let differ: its time of day (within `within`
// minutes, the short way round midnight) and, for a today or tomorrow event, its one day.
bool same_but(const TIMER_EVENT& held, const TIMER_EVENT& wanted, bool time, bool day,
              int within = 24 * 60) {
    if (IS_VACANT(held) || IS_VACANT(wanted)) return false;
    // Both are copies. Each part that may differ is overwritten in `h` with the wanted value, so
    // the last comparison still covers every other byte.
    auto h = held.bytes();
    auto w = wanted.bytes();
    // The modes must agree as well, so a held today event is never taken for an earlier form of a
    // tomorrow one.
    if (day && one_day(w[0]) && h[0] == w[0]) h[1] = w[1];
    if (time) {
        // 23:50 and 00:10 are 1430 and 10 minutes, 1420 apart, and the smaller of 1420 and 20
        // counts. That smaller value is at most 720, so the default `within` lets any two times
        // pass.
        const int apart = std::abs((h[2] * 60 + h[3]) - (w[2] * 60 + w[3]));
        if (std::min(apart, 24 * 60 - apart) > within) return false;
        h[2] = w[2];
        h[3] = w[3];
    }
    return h == w;
}

// Ascending slots, a run of three or more as a range: "0, 2, 8-19, 21-127".
std::string list(const std::vector<int>& slots) {
    std::string out;
    for (std::size_t i = 0; i < slots.size();) {
        std::size_t end = i; // the run's last
        while (end + 1 < slots.size() && slots[end + 1] == slots[end] + 1) ++end;
        out += out.empty() ? "" : ", ";
        // A run of two, such as 4, 5, fails this test and is written one number at a time.
        if (end - i >= 2) {
            out += std::to_string(slots[i]) + "-" + std::to_string(slots[end]);
            i = end + 1;
        } else {
            out += std::to_string(slots[i++]);
        }
    }
    return out;
}

} // namespace

// Each slot lands in exactly one of downloads, clears and unchanged, in ascending order, which
// list() needs to find its runs; `replaces` is a subset of downloads.
Plan PLAN_APPLY(const EventTable& device, const EventTable& wanted, bool keep_others,
                const std::bitset<EVENT_SLOTS>& file_slots) {
    Plan plan;
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        const TIMER_EVENT& held = device[static_cast<std::size_t>(slot)];
        const TIMER_EVENT& want = wanted[static_cast<std::size_t>(slot)];
        if (same_on_device(held, want)) {
            plan.unchanged.push_back(slot);
        } else if (!IS_VACANT(want)) {
            plan.downloads.push_back(slot);
            if (!IS_VACANT(held) && !same_but(held, want, true, true))
                plan.replaces.push_back(slot);
        } else if (keep_others && !file_slots.test(static_cast<std::size_t>(slot))) {
            plan.unchanged.push_back(slot);
        } else {
            // The held record is defined here, since two vacant ones already matched in the first
            // test.
            plan.clears.push_back(slot);
        }
    }
    return plan;
}

std::vector<Error> PLACE_BESIDE(Resolution& wanted, const EventTable& device) {
    constexpr int NEAR_MINUTES = 3 * 60; // a sun time moves far less between two daily runs
    std::bitset<EVENT_SLOTS> taken;      // by a line that names it, or placed
    // Every named slot is marked before any line is placed, so an unnamed line cannot take a slot
    // that a later line names.
    for (const Resolved& r : wanted.events)
        if (r.entry.slot_written) taken.set(static_cast<std::size_t>(*r.entry.slot));
    for (const Entry& e : wanted.vacated)
        if (e.slot_written) taken.set(static_cast<std::size_t>(*e.slot));

    // An unnamed line's place on the interface: its own event there, or the slot for it.
    const auto held_by = [&](const TIMER_EVENT& event, const Entry& entry) -> std::optional<int> {
        const bool time = !entry.raw && entry.time.sun != Sun::NONE;
        const bool day = !entry.raw && !entry.days;
        // The exact pass covers all slots before the looser one starts: an identical event in slot
        // 9 wins over a merely similar one in slot 3.
        for (int pass = 0; pass < 2; ++pass)
            for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
                const auto s = static_cast<std::size_t>(slot);
                if (taken.test(s)) continue;
                if (pass == 0 ? same_on_device(device[s], event)
                              : (time || day) &&
                                    same_but(device[s], event, time, day, time ? NEAR_MINUTES : 0))
                    return slot;
            }
        return std::nullopt;
    };
    std::vector<Error> errors;
    const auto free_slot = [&](const Entry& entry) -> std::optional<int> {
        for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
            const auto s = static_cast<std::size_t>(slot);
            if (!taken.test(s) && IS_VACANT(device[s])) return slot;
        }
        errors.push_back({entry.line, 1,
                          "no slot left for this line: the interface's own events and the "
                          "file's fill all 128 (--keep-others keeps them)"});
        return std::nullopt;
    };

    wanted.table = VACANT_TABLE();
    wanted.slots.reset();
    for (Resolved& r : wanted.events) {
        if (r.entry.slot_written) continue;
        // Marking each slot as taken sends a second identical line elsewhere. free_slot offers
        // only slots vacant on the interface, so it never uses up one whose event a later line
        // could match.
        r.entry.slot = held_by(r.event, r.entry);
        if (!r.entry.slot) r.entry.slot = free_slot(r.entry);
        if (r.entry.slot) taken.set(static_cast<std::size_t>(*r.entry.slot));
    }
    // A vacated line without a slot has no time to know its earlier event by: it takes none.
    for (Entry& e : wanted.vacated)
        if (!e.slot_written) e.slot.reset();
    for (const Resolved& r : wanted.events)
        if (r.entry.slot) {
            wanted.table[static_cast<std::size_t>(*r.entry.slot)] = r.event;
            wanted.slots.set(static_cast<std::size_t>(*r.entry.slot));
        }
    // These slots stay vacant in the table but count as the file's, which is what makes PLAN_APPLY
    // clear them even with `keep_others`.
    for (const Entry& e : wanted.vacated)
        if (e.slot) wanted.slots.set(static_cast<std::size_t>(*e.slot));
    return errors;
}

std::string PLAN_SUMMARY(const Plan& plan) {
    std::string out = std::to_string(plan.downloads.size()) + " to download";
    if (!plan.downloads.empty()) out += " (" + list(plan.downloads) + ")";
    out += ", " + std::to_string(plan.clears.size()) + " to clear";
    if (!plan.clears.empty()) out += " (" + list(plan.clears) + ")";
    return out + ", " + std::to_string(plan.unchanged.size()) + " left alone";
}

std::string EVENT_WORDS(int slot, const TIMER_EVENT& event) {
    const std::string line = FORMAT_LINE(ENTRY_OF_EVENT(slot, event));
    std::string words;
    // Runs of column padding shrink to one space and leading spaces are dropped. The line must
    // have at least seven characters, or substr throws.
    for (char c : line.substr(7)) // after the slot's column, "%6d "
        if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
    while (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

std::string PLAN_TEXT(const Plan& plan, const EventTable& device, const EventTable& wanted) {
    std::string out;
    for (int slot : plan.downloads) {
        const auto s = static_cast<std::size_t>(slot);
        const bool replaces =
            std::find(plan.replaces.begin(), plan.replaces.end(), slot) != plan.replaces.end();
        out += "download " +
               FORMAT_LINE(ENTRY_OF_EVENT(slot, wanted[s]),
                           replaces ? "replaces " + EVENT_WORDS(slot, device[s]) : "") +
               "\n";
    }
    // The wanted slot is vacant, so the line shows the device's event; the padded word keeps the
    // columns level with the download lines.
    for (int slot : plan.clears)
        out += "clear    " +
               FORMAT_LINE(ENTRY_OF_EVENT(slot, device[static_cast<std::size_t>(slot)])) + "\n";
    return out + PLAN_SUMMARY(plan) + "\n";
}

} // namespace halvo::schedule
