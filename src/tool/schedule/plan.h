// What bringing the interface's table to a wanted one takes, slot by slot: the slots to download,
// the slots to clear, and those already right. Never an erase of the whole table and never a base
// housecode change. Pure.
#pragma once

#include "protocol/event.h"

#include <string>
#include <vector>

namespace halvo::schedule {

struct Plan {
    std::vector<int> downloads; // wanted defined, and the interface holds something else
    std::vector<int> clears;    // wanted vacant, the interface holds an event (not with keep)
    std::vector<int> unchanged; // the interface already holds what is wanted (or keeps its own)
    bool nothing_to_do() const { return downloads.empty() && clears.empty(); }
};

// `device`: the table as uploaded (dimming as function 5). With `keep_others`, slots the wanted
// table leaves vacant keep what the interface holds.
Plan PLAN_APPLY(const EventTable& device, const EventTable& wanted, bool keep_others);

// "3 to download (0, 5, 7), 119 to clear (8-19, 21-127), 6 left alone": runs of three slots
// or more as ranges.
std::string PLAN_SUMMARY(const Plan& plan);

} // namespace halvo::schedule
