/*
 * Writes the table as one line of JSON, an array in slot order without the vacant slots ("[]" when
 * all are vacant), and adds "raw" where ENTRY_OF_EVENT() marks the entry as raw.
 */
#include "tool/schedule/commands/event_json.h"

#include "tool/cli/output.h"
#include "tool/schedule/schedule.h"

namespace halvo::tool {

std::string JSON_OF_TABLE(const EventTable& table) {
    nlohmann::json list = nlohmann::json::array();
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        const TIMER_EVENT& event = table[static_cast<std::size_t>(slot)];
        if (IS_VACANT(event)) continue;
        nlohmann::json out = EVENT_JSON(slot, event);
        if (schedule::ENTRY_OF_EVENT(slot, event).raw) out["raw"] = event.fields();
        list.push_back(std::move(out));
    }
    return list.dump() + "\n";
}

} // namespace halvo::tool
