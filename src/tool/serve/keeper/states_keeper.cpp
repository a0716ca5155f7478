/*
 * Applies reports to the state table and writes the table out after a level or dim level changed.
 * apply() raises a dirty flag, save_if_due() acts on it once the wait since the last attempt is
 * over, and save() leaves it raised when the write fails. A failure is remembered in trouble_
 * until a later write succeeds.
 */
#include "tool/serve/keeper/states_keeper.h"

#include "tool/serve/log_priority.h"

namespace halvo::serve {

StatesKeeper::StatesKeeper(Clock& clock, Log log, Save save)
    : clock_(clock), log_(std::move(log)), save_(std::move(save)) {}

std::vector<StateChange> StatesKeeper::apply(const Report& report, Source source,
                                             std::optional<int> dim) {
    // Copied before table_.apply() overwrites the states. The copies are matched to its changes by
    // index, so both lists must run in ascending unit order.
    std::vector<std::optional<UnitState>> before;
    if (const auto letter = HOUSECODE_OF_CODE(report.housecode_code))
        for (int unit = 1; unit <= 16; ++unit)
            if (report.units.has(unit)) before.push_back(table_.get(*letter, unit));
    auto changes = table_.apply(report, source, dim, clock_.unix_seconds());
    for (std::size_t i = 0; i < changes.size() && i < before.size(); ++i) {
        const auto& was = before[i];
        const UnitState& now = changes[i].state;
        if (!was || was->level != now.level || was->dim != now.dim) dirty_ = true;
    }
    return changes;
}

std::optional<std::int64_t> StatesKeeper::due_ms() const {
    if (!dirty_) return std::nullopt;
    // The first write is due at once; later ones wait from the last attempt, failed or not, so a
    // failing disk is not tried every turn.
    return tried_ ? tried_at_ms_ + STATES_SAVE_EVERY_MS : clock_.monotonic_ms();
}

void StatesKeeper::save_if_due() {
    const auto due = due_ms();
    if (due && clock_.monotonic_ms() >= *due) save();
}

bool StatesKeeper::save() {
    tried_ = true;
    tried_at_ms_ = clock_.monotonic_ms();
    if (!save_) {
        dirty_ = false;
        return true;
    }
    ++saves_;
    std::string error;
    if (save_(table_.serialize(), error)) {
        dirty_ = false;
        if (trouble_ && log_) log_("states saved again after " + trouble_text());
        trouble_.reset();
        return true;
    }
    // Still to be written: tried again when due.
    if (!trouble_) trouble_ = Trouble{clock_.unix_seconds(), error};
    trouble_->reason = error;
    if (log_) log_(std::string(LOG_ERROR) + "states not saved: " + error);
    return false;
}

std::string StatesKeeper::stop() {
    if (!dirty_) return trouble_ ? trouble_text() : "states unchanged";
    if (save()) return "states saved";
    // trouble_ can be read here because a save() that returns false has just set it.
    return "states not saved: " + trouble_->reason;
}

std::string StatesKeeper::trouble_text() const {
    if (!trouble_) return "";
    return "states not saved since " + utc_time(trouble_->since) + ": " + trouble_->reason;
}

} // namespace halvo::serve
