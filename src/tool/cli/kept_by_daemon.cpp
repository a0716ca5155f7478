/*
 * Turns what the host reports as kept, a clock offset or a schedule, into words, slot numbers or a
 * refusal. Each function asks the host anew and holds no state between calls. No report, or a
 * schedule with an empty file name, counts as nothing kept.
 */
#include "tool/cli/kept_by_daemon.h"

#include "tool/client/error.h"

#include <cstdio>
#include <cstdlib>

namespace halvo::tool {

std::optional<std::string> CLOCK_KEPT_WORDS(Tool& tool) {
    const auto offset = tool.host().kept_clock();
    if (!offset) return std::nullopt;
    char zone[16];
    // The offset is in minutes. The sign is printed apart, since whole hours would lose it for
    // -30: -210 gives 210, then "UTC-03:30".
    const int m = std::abs(*offset);
    std::snprintf(zone, sizeof zone, "UTC%c%02d:%02d", *offset < 0 ? '-' : '+', m / 60, m % 60);
    return std::string("the daemon (cp290 serve) keeps the interface's clock at its own local "
                       "time, ") +
           zone;
}

std::vector<int> SCHEDULE_SLOTS(Tool& tool) {
    std::vector<int> slots;
    const auto facts = tool.host().kept_schedule();
    if (facts && !facts->file.empty())
        for (const auto& [slot, line] : facts->slots) slots.push_back(slot);
    return slots;
}

void REFUSE_SCHEDULE_SLOTS(Tool& tool, const std::vector<int>& slots, const std::string& doing) {
    const auto facts = tool.host().kept_schedule();
    if (!facts || facts->file.empty()) return;
    std::string owned, lines;
    int count = 0;
    for (int slot : slots) {
        const auto found = facts->slots.find(slot);
        if (found == facts->slots.end() ||
            owned.find(" " + std::to_string(slot) + ",") != std::string::npos)
            continue;
        owned += (count ? ", " : " ") + std::to_string(slot);
        lines += (count ? ", " : "") + facts->file + ":" + std::to_string(found->second);
        ++count;
    }
    if (count == 0) return;
    throw ToolError(EXIT_USAGE, doing + ": slot" + (count == 1 ? "" : "s") + owned +
                                    (count == 1 ? " is" : " are") +
                                    " the schedule's that the daemon keeps (" + lines +
                                    "); change the file (it is applied when it changes), or use "
                                    "a slot outside it");
}

} // namespace halvo::tool
