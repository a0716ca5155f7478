/*
 * Keeps a short queue of state changes for each unit and turns one queue into JSON on request.
 * record() bounds the queues by count, while age is judged only when of() reads them.
 */
#include "tool/http/unit_history.h"

namespace halvo::web {

namespace {

// One slot for each housecode and unit, units counted from 1: housecode 2, unit 5 gives 2 * 16 + 5
// - 1 = 36. Callers check the unit first, as 0 would land in the slot before.
std::size_t index_of(HOUSECODE housecode, int unit) {
    return static_cast<std::size_t>(housecode * 16 + unit - 1);
}

} // namespace

void UnitHistory::record(const serve::StateChange& change) {
    if (change.unit < 1 || change.unit > 16) return;
    auto& list = changes_[index_of(change.housecode, change.unit)];
    list.push_back(change.state);
    while (list.size() > per_unit_) list.pop_front();
}

nlohmann::json UnitHistory::of(HOUSECODE housecode, int unit, std::int64_t now) const {
    nlohmann::json out = nlohmann::json::array();
    if (unit < 1 || unit > 16) return out;
    for (const serve::UnitState& s : changes_[index_of(housecode, unit)]) {
        // An entry exactly KEPT_SECONDS old still counts. Older ones are skipped here, not
        // removed.
        if (s.at < now - KEPT_SECONDS) continue;
        out.push_back({{"state", s.level == serve::Level::ON    ? "on"
                                 : s.level == serve::Level::DIM ? "dim"
                                                                : "off"},
                       {"level", s.level == serve::Level::DIM && s.dim ? nlohmann::json(*s.dim)
                                                                       : nlohmann::json()},
                       {"source", std::string(serve::source_name(s.source))},
                       {"at", serve::utc_time(s.at)}});
    }
    return out;
}

} // namespace halvo::web
