// What the daemon is to send later: the end of a `--for` (`cp290 on fan --for 20m` sends the off
// when the time is up) and the steps of a scene that wait. Each is one unit's action at a due
// instant (wall clock, Unix seconds, so that it outlives a restart), with an id its adder gives:
// the units of one command share it (`t3`, from new_timer_id(); `scene:evening` for a scene's
// steps), and cancel(id) cancels them all. A newer command for a unit cancels what waits for it
// (cancel_for_unit; not the daemon's own send of a pending item, which would cancel a scene's
// later steps for that unit). PENDING_FOR and SCENE_PENDING make the items of a `--for` and of a
// scene.
//
// The list is kept in the state folder (`cp290-pending.json`, or `cp290-NAME-pending.json` for an
// interface named NAME: PENDING_FILE_NAME), written whole on every change; start() reads it. One
// that came due while the daemon was down is run at the start when it is less than
// LATE_LIMIT_SECONDS late, else dropped, each logged:
//     "pending A3 off (timer t1) was due at 2027-01-02T17:00:00+01:00: run now, 3 min 5 s late"
//     "pending A3 off (timer t1) was due at 2027-01-02T17:00:00+01:00: dropped, 25 min late"
// A file that cannot be read or is not the list is logged ("pending actions not read: REASON")
// and left alone until the next write; a failed write is logged ("pending actions not saved:
// REASON") and kept for the status (trouble()), tried again at the next change.
//
//     PendingActions pending(clock, folder, PENDING_FILE_NAME(name), log);
//     for (const Pending& p : pending.start()) send(p);           // late but not too late
//     pending.cancel_for_unit(A, 3);                             // a command for A3 came
//     pending.add(PENDING_FOR(targets, {FUNCTION_ON}, now + 1200, states, pending.new_timer_id()));
//     if (auto due = pending.next_due()) ... at *due: for (p : pending.take_due()) send(p);
//     PENDING_JSON(clock, pending.items());                      // `pending --json`
#pragma once

#include "platform/store_folder.h"
#include "protocol/values.h"
#include "tool/client/scene.h"
#include "tool/serve/clock.h"
#include "tool/serve/states.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::house {

// A direct command's function for one unit: on, off, or dim to a level (0 brightest .. 15).
struct Action {
    std::uint8_t function = FUNCTION_OFF;
    int level = 0; // dim only
    friend bool operator==(const Action&, const Action&) = default;
};
// "on", "off", "dim 7".
std::string ACTION_TEXT(const Action& action);
// The same text read back; none for anything else.
std::optional<Action> READ_ACTION(std::string_view text);

// What `--for` sends when its time is up: an on ends with the off; a dim goes back to the unit's
// state before it: off when it was off, its dim level when it was dimmed to a known one, else on
// (it was on, dimmed to a level not known, or no state is known). `before`: the unit's state
// just before the command.
Action FOR_ENDS_WITH(const Action& command, const std::optional<serve::UnitState>& before);

enum class By { TIMER, SCENE };
std::string_view BY_NAME(By by); // "timer", "scene"

struct Pending {
    std::string id;
    HOUSECODE housecode = A;
    int unit = 1;
    Action action;
    std::int64_t due = 0; // Unix seconds
    By by = By::TIMER;
    friend bool operator==(const Pending&, const Pending&) = default;
};

// A due more than this late at the start is dropped.
inline constexpr std::int64_t LATE_LIMIT_SECONDS = 10 * 60;

// "cp290-pending.json", "cp290-upstairs-pending.json".
std::string PENDING_FILE_NAME(const std::string& interface_name = {});

// `pending --json`: [{"id": "t1", "unit": "A3", "action": "off", "due":
// "2027-01-02T17:20:00+01:00", "by": "timer"}], soonest first.
nlohmann::ordered_json PENDING_JSON(serve::Clock& clock, const std::vector<Pending>& items);

class PendingActions {
  public:
    using Log = std::function<void(const std::string&)>;

    PendingActions(serve::Clock& clock, StoreFolder& folder, std::string file_name, Log log);

    // Reads the file: those that came due while the daemon was down and are less than
    // LATE_LIMIT_SECONDS late, to run now (they are no longer pending); the later ones are
    // dropped. Both logged.
    std::vector<Pending> start();

    // Adds one (one with the same id for the same unit at the same due is replaced), written at
    // once.
    void add(Pending pending);
    // Adds several with one write.
    void add(const std::vector<Pending>& pending);
    // Cancels every one with `id`; false when none has it.
    bool cancel(const std::string& id);
    // "t1", "t2", ...: one more than the highest timer id pending.
    std::string new_timer_id() const;
    // A newer command for the unit: what waited for it is cancelled and returned.
    std::vector<Pending> cancel_for_unit(HOUSECODE housecode, int unit);
    // Those due at the clock's now, soonest first; they are no longer pending.
    std::vector<Pending> take_due();
    // The soonest due (Unix seconds), none when nothing waits.
    std::optional<std::int64_t> next_due() const;
    // Soonest first.
    const std::vector<Pending>& items() const { return items_; }

    // The last write's failure, until one succeeds.
    const std::optional<std::string>& trouble() const { return trouble_; }

  private:
    void save();

    serve::Clock& clock_;
    StoreFolder& folder_;
    std::string file_;
    Log log_;
    std::vector<Pending> items_;
    std::optional<std::string> trouble_;
};

// The items of `cp290 on|dim UNITS --for N`: each unit's end (FOR_ENDS_WITH from its state in
// `before`, the table just before the command) at `due`, by timer, under `id`.
std::vector<Pending> PENDING_FOR(const std::vector<std::pair<HOUSECODE, UnitSet>>& targets,
                                 const Action& command, std::int64_t due,
                                 const serve::StateTable& before, const std::string& id);
// The steps of `scene` after its first wait, one item per unit, by scene under "scene:NAME",
// each due at `start` (Unix seconds) plus the waits before it (whole seconds). The
// steps before the first wait are sent at once and are not among them.
std::vector<Pending> SCENE_PENDING(const tool::Scene& scene, std::int64_t start);

// The file's text for `items`, and the items read back (false with the reason).
std::string PENDING_FILE_TEXT(const std::vector<Pending>& items);
bool READ_PENDING_FILE(std::string_view text, std::vector<Pending>& items, std::string& error);

} // namespace halvo::house
