/*
 * Keeps a bounded queue of states for each unit, in one array indexed by housecode and unit.
 * record() adds at the back and drops from the front, so the order is the order of arrival. Age is
 * judged only on the way out, by of() and serialize(), against the `now` they are given;
 * deserialize() replays lines through record().
 */
#include "tool/serve/unit_history.h"

namespace halvo::serve {

namespace {

constexpr std::string_view HEADER = "halvo unit history 1";

// Housecode 1, unit 3 gives 1 * 16 + 3 - 1 = 18; serialize() reverses it with 18 / 16 and 18 % 16
// + 1. Callers check the unit first.
std::size_t index_of(HOUSECODE housecode, int unit) {
    return static_cast<std::size_t>(housecode * 16 + unit - 1);
}

} // namespace

void UnitHistory::record(const StateChange& change) {
    if (change.unit < 1 || change.unit > 16) return;
    auto& list = changes_[index_of(change.housecode, change.unit)];
    list.push_back(change.state);
    while (list.size() > per_unit_) list.pop_front();
}

nlohmann::json UnitHistory::of(HOUSECODE housecode, int unit, std::int64_t now) const {
    nlohmann::json out = nlohmann::json::array();
    if (unit < 1 || unit > 16) return out;
    for (const UnitState& s : changes_[index_of(housecode, unit)]) {
        if (s.at < now - KEPT_SECONDS) continue;
        out.push_back(
            {{"state", s.level == Level::ON    ? "on"
                       : s.level == Level::DIM ? "dim"
                                               : "off"},
             {"level", s.level == Level::DIM && s.dim ? nlohmann::json(*s.dim) : nlohmann::json()},
             {"source", std::string(source_name(s.source))},
             {"at", utc_time(s.at)}});
    }
    return out;
}

std::string UnitHistory::serialize(std::int64_t now) const {
    std::string text = std::string(HEADER) + "\n";
    for (int i = 0; i < StateTable::UNITS; ++i)
        for (const UnitState& s : changes_[static_cast<std::size_t>(i)])
            if (s.at >= now - KEPT_SECONDS)
                text += STATE_LINE(StateChange{static_cast<HOUSECODE>(i / 16), i % 16 + 1, s});
    return text;
}

bool UnitHistory::deserialize(std::string_view text, std::string& error) {
    // Filled apart from changes_, so a bad line halfway leaves the present history whole.
    UnitHistory read(per_unit_);
    // The bound holds whatever the file says.
    if (!READ_STATE_LINES(
            text, HEADER, "unit histories",
            [&read](const StateChange& change) { read.record(change); }, error))
        return false;
    changes_ = std::move(read.changes_);
    return true;
}

} // namespace halvo::serve
