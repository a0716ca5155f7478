/*
 * Keeps a list of unit actions sorted by due second, in memory and as a JSON file, and makes items
 * for it from a timed command or a scene. PENDING_FOR and SCENE_PENDING only build items; add()
 * puts them in the list, next_due() tells when to call take_due(), and that hands them to the
 * caller to send. start() comes first, since it replaces the list with the file's. The text
 * written for units and actions must stay readable by READ_PENDING_FILE, or a saved list is
 * refused at the next start.
 */
#include "tool/house/pending_actions.h"

#include "tool/client/scene.h"
#include "tool/serve/keeper/local_time.h"

#include <algorithm>
#include <charconv>

namespace halvo::house {

std::string ACTION_TEXT(const Action& action) {
    if (action.function == FUNCTION_ON) return "on";
    if (action.function == FUNCTION_DIM) return "dim " + std::to_string(action.level);
    // Whatever is neither on nor dim reads as "off".
    return "off";
}

std::optional<Action> READ_ACTION(std::string_view text) {
    if (text == "on") return Action{FUNCTION_ON, 0};
    if (text == "off") return Action{FUNCTION_OFF, 0};
    if (!text.starts_with("dim ")) return std::nullopt;
    const std::string_view digits = text.substr(4);
    int level = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
    // The end check refuses "dim 5x", the error code refuses "dim " with no digits, and the range
    // refuses "dim -1" and "dim 16".
    if (ec != std::errc{} || end != digits.data() + digits.size() || level < 0 || level > 15)
        return std::nullopt;
    return Action{FUNCTION_DIM, level};
}

Action FOR_ENDS_WITH(const Action& command, const std::optional<serve::UnitState>& before) {
    if (command.function != FUNCTION_DIM) return {FUNCTION_OFF, 0};
    if (!before) return {FUNCTION_ON, 0};
    switch (before->level) {
    case serve::Level::OFF: return {FUNCTION_OFF, 0};
    case serve::Level::DIM:
        // A dimmed state can lack its level; on is then the nearest state that can be sent.
        if (before->dim) return {FUNCTION_DIM, *before->dim};
        return {FUNCTION_ON, 0};
    case serve::Level::ON: break;
    }
    return {FUNCTION_ON, 0};
}

std::string_view BY_NAME(By by) {
    return by == By::SCENE ? "scene" : "timer";
}

std::string PENDING_FILE_NAME(const std::string& interface_name) {
    return interface_name.empty() ? "cp290-pending.json"
                                  : "cp290-" + interface_name + "-pending.json";
}

namespace {

// "A3": housecode and unit; false for anything else.
bool read_unit(std::string_view text, HOUSECODE& housecode, int& unit) {
    if (text.size() < 2 || text.size() > 3 || text[0] < 'A' || text[0] > 'P') return false;
    // from_chars may write unit before the range check fails, so after false the caller must not
    // use it. "P16" passes; "A0" and "A17" do not.
    const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), unit);
    if (ec != std::errc{} || end != text.data() + text.size() || unit < 1 || unit > 16)
        return false;
    housecode = static_cast<HOUSECODE>(text[0] - 'A');
    return true;
}

void sort_by_due(std::vector<Pending>& items) {
    // Stable, so items due in the same second keep the order they were added in, which for a scene
    // is the order of its steps.
    std::stable_sort(items.begin(), items.end(),
                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
}

std::string described(serve::Clock& clock, const Pending& p) {
    return "pending " + serve::unit_name(p.housecode, p.unit) + " " + ACTION_TEXT(p.action) + " (" +
           std::string(BY_NAME(p.by)) + " " + p.id + ") was due at " +
           serve::LOCAL_TIME_TEXT(clock, p.due);
}

// Written by PENDING_FILE_TEXT and demanded by READ_PENDING_FILE: a changed mark makes the files
// already saved unreadable.
constexpr std::string_view FILE_MARK = "halvo pending actions";

} // namespace

nlohmann::ordered_json PENDING_JSON(serve::Clock& clock, const std::vector<Pending>& items) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Pending& p : items)
        out.push_back({{"id", p.id},
                       {"unit", serve::unit_name(p.housecode, p.unit)},
                       {"action", ACTION_TEXT(p.action)},
                       {"due", serve::LOCAL_TIME_TEXT(clock, p.due)},
                       {"by", BY_NAME(p.by)}});
    return out;
}

// due stays a plain integer of Unix seconds, which the reader insists on, so a change of time zone
// does not move an action.
std::string PENDING_FILE_TEXT(const std::vector<Pending>& items) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Pending& p : items)
        list.push_back({{"id", p.id},
                        {"unit", serve::unit_name(p.housecode, p.unit)},
                        {"action", ACTION_TEXT(p.action)},
                        {"due", p.due},
                        {"by", BY_NAME(p.by)}});
    nlohmann::ordered_json file = {{"format", FILE_MARK}, {"version", 1}, {"pending", list}};
    return file.dump(1) + "\n";
}

bool READ_PENDING_FILE(std::string_view text, std::vector<Pending>& items, std::string& error) {
    const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    // The order matters: parse() returns a discarded value instead of throwing, value() throws on
    // anything but an object, and a const lookup of "pending" needs the key to exist.
    if (file.is_discarded() || !file.is_object() || file.value("format", "") != FILE_MARK ||
        file.value("version", 0) != 1 || !file.contains("pending") || !file["pending"].is_array()) {
        error = "not a pending actions file";
        return false;
    }
    // Items are gathered here and handed over only at the end, so one bad entry refuses the whole
    // file and leaves the caller's list as it was.
    std::vector<Pending> read;
    int n = 0;
    for (const nlohmann::json& entry : file["pending"]) {
        ++n;
        Pending p;
        // Counts from 1, as in "pending action 2: no due time".
        const auto fault = [&](const std::string& what) {
            error = "pending action " + std::to_string(n) + ": " + what;
            return false;
        };
        if (!entry.is_object()) return fault("not an object");
        if (!entry.contains("id") || !entry["id"].is_string() ||
            entry["id"].get<std::string>().empty())
            return fault("no id");
        p.id = entry["id"].get<std::string>();
        if (!entry.contains("unit") || !entry["unit"].is_string() ||
            !read_unit(entry["unit"].get<std::string>(), p.housecode, p.unit))
            return fault("no unit such as A3");
        std::optional<Action> action;
        if (entry.contains("action") && entry["action"].is_string())
            action = READ_ACTION(entry["action"].get<std::string>());
        if (!action) return fault("no action (on, off, dim LEVEL)");
        p.action = *action;
        if (!entry.contains("due") || !entry["due"].is_number_integer())
            return fault("no due time");
        p.due = entry["due"].get<std::int64_t>();
        const std::string by = entry.value("by", "");
        if (by != "timer" && by != "scene") return fault("by neither timer nor scene");
        p.by = by == "scene" ? By::SCENE : By::TIMER;
        read.push_back(std::move(p));
    }
    // take_due() and next_due() rely on this order, whatever order the file has.
    sort_by_due(read);
    items = std::move(read);
    return true;
}

PendingActions::PendingActions(serve::Clock& clock, StoreFolder& folder, std::string file_name,
                               Log log)
    : clock_(clock), folder_(folder), file_(std::move(file_name)), log_(std::move(log)) {}

std::vector<Pending> PendingActions::start() {
    std::string text;
    std::string error;
    bool missing = false;
    items_.clear();
    if (!folder_.read(file_, text, missing, error)) {
        // A missing file is not logged: it just means that nothing was saved yet.
        if (!missing) log_("pending actions not read: " + error);
        return {};
    }
    if (!READ_PENDING_FILE(text, items_, error)) {
        log_("pending actions not read: " + file_ + ": " + error);
        return {};
    }
    const std::int64_t now = clock_.unix_seconds();
    std::vector<Pending> run;
    std::vector<Pending> kept;
    for (Pending& p : items_) {
        // Due exactly now counts as come due, 0 seconds late.
        if (p.due > now) {
            kept.push_back(std::move(p));
            continue;
        }
        const std::int64_t late = now - p.due;
        const std::string minutes = tool::WAIT_TEXT(late * 1000) + " late";
        // 599 seconds late still runs; 600 is dropped.
        if (late < LATE_LIMIT_SECONDS) {
            log_(described(clock_, p) + ": run now, " + minutes);
            run.push_back(std::move(p));
        } else {
            log_(described(clock_, p) + ": dropped, " + minutes);
        }
    }
    // The items were moved from, but items_ still has its old size, so a difference means that
    // something ran or was dropped.
    const bool changed = kept.size() != items_.size();
    items_ = std::move(kept);
    // Written before the caller sends what is returned: a stop in between loses those actions
    // rather than sending them again at the next start.
    if (changed) save();
    return run;
}

void PendingActions::add(Pending pending) {
    add(std::vector<Pending>{std::move(pending)});
}

void PendingActions::add(const std::vector<Pending>& pending) {
    if (pending.empty()) return;
    for (const Pending& n : pending) {
        // The due is part of the match, so a scene that sets A3 at two times keeps both under its
        // one id. Of duplicates within the added list the last wins, since each is pushed before
        // the next is compared.
        std::erase_if(items_, [&](const Pending& p) {
            return p.id == n.id && p.housecode == n.housecode && p.unit == n.unit && p.due == n.due;
        });
        items_.push_back(n);
    }
    sort_by_due(items_);
    save();
}

std::string PendingActions::new_timer_id() const {
    long highest = 0;
    for (const Pending& p : items_) {
        // Scene ids are passed over, and so is an id such as "t3x" that does not end with its
        // number. With t1 and t4 pending the next is t5; with no timers it is t1 again, so ids are
        // reused.
        if (p.by != By::TIMER || p.id.size() < 2 || p.id[0] != 't') continue;
        long n = 0;
        const auto [end, ec] = std::from_chars(p.id.data() + 1, p.id.data() + p.id.size(), n);
        if (ec == std::errc{} && end == p.id.data() + p.id.size()) highest = std::max(highest, n);
    }
    return "t" + std::to_string(highest + 1);
}

std::vector<Pending> PENDING_FOR(const std::vector<std::pair<HOUSECODE, UnitSet>>& targets,
                                 const Action& command, std::int64_t due,
                                 const serve::StateTable& before, const std::string& id) {
    std::vector<Pending> out;
    // The units share the id and due but not the end: a dim of A1, which was off, and A2, which
    // was on, gives A1 off and A2 on.
    for (const auto& [housecode, units] : targets)
        for (int u = 1; u <= UNITS_PER_HOUSECODE; ++u)
            if (units.has(u))
                out.push_back({id, housecode, u, FOR_ENDS_WITH(command, before.get(housecode, u)),
                               due, By::TIMER});
    return out;
}

std::vector<Pending> SCENE_PENDING(const tool::Scene& scene, std::int64_t start) {
    std::vector<Pending> out;
    // A running total in milliseconds, rounded only when an item is made, so the roundings do not
    // add up: two waits of 1500 ms give 2 and 3 seconds, not 2 and 4.
    std::int64_t waited_ms = 0;
    for (const tool::SceneStep& step : scene.steps) {
        if (step.is_wait()) {
            waited_ms += step.wait_ms;
            continue;
        }
        if (waited_ms == 0) continue; // sent at once
        // The level is zeroed for on and off, since their text does not carry it; the item then
        // equals the one read back from the file.
        const Action action{step.function == FUNCTION_DIM ? FUNCTION_DIM : step.function,
                            step.function == FUNCTION_DIM ? step.level : 0};
        // Adding 999 rounds part of a second up, so a step is not due before its wait is over:
        // 1500 ms becomes 2 seconds and 1000 ms stays 1.
        for (const auto& [housecode, units] : step.targets)
            for (int u = 1; u <= UNITS_PER_HOUSECODE; ++u)
                if (units.has(u))
                    out.push_back({"scene:" + scene.name, housecode, u, action,
                                   start + (waited_ms + 999) / 1000, By::SCENE});
    }
    return out;
}

bool PendingActions::cancel(const std::string& id) { // every unit of it
    // An unknown id changes nothing, so nothing is written.
    if (std::erase_if(items_, [&](const Pending& p) { return p.id == id; }) == 0) return false;
    save();
    return true;
}

std::vector<Pending> PendingActions::cancel_for_unit(HOUSECODE housecode, int unit) {
    std::vector<Pending> cancelled;
    std::vector<Pending> kept;
    // Both halves keep the order of items_, so the list needs no new sort and the cancelled come
    // back soonest first.
    for (Pending& p : items_)
        (p.housecode == housecode && p.unit == unit ? cancelled : kept).push_back(std::move(p));
    items_ = std::move(kept);
    if (!cancelled.empty()) save();
    return cancelled;
}

std::vector<Pending> PendingActions::take_due() {
    const std::int64_t now = clock_.unix_seconds();
    // The list is sorted by due, so those that have come due are the front part, up to the first
    // later one.
    const auto first_later =
        std::find_if(items_.begin(), items_.end(), [&](const Pending& p) { return p.due > now; });
    std::vector<Pending> due(std::make_move_iterator(items_.begin()),
                             std::make_move_iterator(first_later));
    items_.erase(items_.begin(), first_later);
    // Saved before the caller sends them, as in start(): a restart does not repeat an action once
    // this write succeeds.
    if (!due.empty()) save();
    return due;
}

std::optional<std::int64_t> PendingActions::next_due() const {
    if (items_.empty()) return std::nullopt;
    return items_.front().due;
}

void PendingActions::save() {
    std::string error;
    // A failed write leaves items_ in force and the daemon goes on with it. The file gets the
    // whole list each time, so the next successful write makes up for the failed ones.
    if (folder_.replace(file_, PENDING_FILE_TEXT(items_), error)) {
        trouble_.reset();
        return;
    }
    log_("pending actions not saved: " + error);
    trouble_ = error;
}

} // namespace halvo::house
