/*
 * Collects state changes in memory and hands their serialized text to the save callback, with a
 * least gap between attempts. record() marks the history dirty, save_if_due() writes once due_ms()
 * has come, and stop() writes without waiting for the gap.
 */
#include "tool/serve/keeper/history_keeper.h"

#include "tool/serve/log_priority.h"

namespace halvo::serve {

void HistoryKeeper::record(const std::vector<StateChange>& changes) {
    for (const StateChange& change : changes) history_.record(change);
    if (!changes.empty()) dirty_ = true;
}

std::optional<std::int64_t> HistoryKeeper::due_ms() const {
    if (!dirty_ || !save_) return std::nullopt;
    return tried_ ? tried_at_ms_ + STATES_SAVE_EVERY_MS : clock_.monotonic_ms();
}

void HistoryKeeper::save_if_due() {
    const auto due = due_ms();
    if (due && clock_.monotonic_ms() >= *due) save();
}

void HistoryKeeper::stop() {
    if (dirty_ && save_) save();
}

void HistoryKeeper::save() {
    tried_ = true;
    // The attempt is timed whether or not it succeeds, so a failing save is spaced out too.
    tried_at_ms_ = clock_.monotonic_ms();
    std::string error;
    if (save_(history_.serialize(clock_.unix_seconds()), error)) {
        dirty_ = false;
        if (failing_ && log_) log_("the units' history saved again");
        failing_ = false;
        return;
    }
    if (!failing_ && log_) log_(std::string(LOG_ERROR) + "the units' history not saved: " + error);
    failing_ = true;
}

} // namespace halvo::serve
