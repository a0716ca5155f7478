// What bringing the interface's table to a wanted one takes, slot by slot: the slots to download,
// the slots to clear, and those already right. Never an erase of the whole table and never a base
// housecode change. Pure.
#pragma once

#include "protocol/event.h"
#include "tool/schedule/resolve.h"

#include <bitset>
#include <string>
#include <vector>

namespace halvo::schedule {

struct Plan {
    std::vector<int> downloads; // wanted defined, and the interface holds something else
    std::vector<int> clears;    // wanted vacant, the interface holds an event (not with keep)
    std::vector<int> unchanged; // the interface already holds what is wanted (or keeps its own)
    // Downloads over an event that is no earlier form of the wanted one (the same but for its
    // time or, for a today or tomorrow event, its day): an event the file did not write.
    std::vector<int> replaces;
    bool nothing_to_do() const { return downloads.empty() && clears.empty(); }
};

// `device`: the table as uploaded (dimming as function 5). With `keep_others`, slots the wanted
// table leaves vacant keep what the interface holds, except the slots in `file_slots`: those
// the file's lines take are its own even when vacant for the date (a sunset that does not come).
Plan PLAN_APPLY(const EventTable& device, const EventTable& wanted, bool keep_others,
                const std::bitset<EVENT_SLOTS>& file_slots = {});

// With --keep-others the interface's events stay where they are, and the lines that name no
// slot are placed beside them, in file order: a line whose event the interface holds in a slot
// that no line names keeps that slot; a line whose time or day moves with the date (a sun time,
// a today or tomorrow line without its day) takes the slot that holds its event of an earlier
// date (the same but for the time, within three hours, or the day); any other line takes the
// lowest slot free both on the interface and in the file. A vacated line (no sunset that day)
// that names no slot has no time to know its earlier event by, and takes no slot: only a
// numbered one is cleared. Sets the entries' slots, the table and the slots anew; an error at
// each line that finds no slot.
std::vector<Error> PLACE_BESIDE(Resolution& wanted, const EventTable& device);

// "3 to download (0, 5, 7), 119 to clear (8-19, 21-127), 6 left alone": runs of three slots
// or more as ranges.
std::string PLAN_SUMMARY(const Plan& plan);

// What a slot holds, in the words of a schedule line without its slot column ("normal daily
// 07:00 A1 on"): how a diff and the page's changes name an event.
std::string EVENT_WORDS(int slot, const TIMER_EVENT& event);

// What `schedule diff` prints for a plan from `device` to `wanted`: a line per slot to download
// ("download " and the wanted line, commented "replaces ..." with the words of the event it
// replaces), a line per slot to clear ("clear    " and the line it holds), then PLAN_SUMMARY.
std::string PLAN_TEXT(const Plan& plan, const EventTable& device, const EventTable& wanted);

} // namespace halvo::schedule
