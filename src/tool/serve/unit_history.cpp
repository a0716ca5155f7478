#include "tool/serve/unit_history.h"

namespace halvo::serve {

namespace {

constexpr std::string_view HEADER = "halvo unit history 1";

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
    UnitHistory read(per_unit_);
    int number_of_line = 0;
    bool header = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        ++number_of_line;
        if (!header) {
            if (line != HEADER) break;
            header = true;
            continue;
        }
        if (line.find_first_not_of(' ') == std::string_view::npos) continue;
        StateChange change;
        std::string why;
        if (!PARSE_STATE_LINE(line, change, why)) {
            error = "line " + std::to_string(number_of_line) + ": " + why;
            return false;
        }
        read.record(change); // the bound holds whatever the file says
    }
    if (!header) {
        error = "line 1: this is no file of unit histories";
        return false;
    }
    changes_ = std::move(read.changes_);
    return true;
}

} // namespace halvo::serve
