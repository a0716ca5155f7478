/*
 * Keeps the actions to be sent later, the ends of timers and the steps of scenes, and submits them
 * to the daemon as commands when they fall due. send_for() and start_scene() put items in
 * `pending_`; the loop asks wait_ms() how long to sleep and calls service(), which sends what is
 * due. The outcome of a submission either finishes the items or puts them back for another try,
 * and a newer command for a unit cancels what waits for it. Runs and followers exist beside the
 * items, in memory, to show a scene's progress to waiting clients. `nudge_` asks for an early
 * service().
 */
#include "tool/serve/commands/house_jobs.h"

#include "tool/cli/scene_commands.h"
#include "tool/client/event_text.h"
#include "tool/serve/keeper/local_time.h"
#include "tool/serve/log_priority.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace halvo::tool {

namespace {

// cancel() tells a scene's id from a timer's by this prefix.
constexpr std::string_view SCENE_ID = "scene:";

// The cast matters: std::tolower is undefined for a negative char, which a byte past ASCII can be.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// How a run ended, for its followers.
enum End { RUNNING, DONE, CANCELLED, ANEW };

// The scene's name in a pending item's id, or empty.
std::string scene_of(const house::Pending& p) {
    if (p.by != house::By::SCENE || !p.id.starts_with(SCENE_ID)) return {};
    return p.id.substr(SCENE_ID.size());
}

// When each step is due (a wait: when it starts), counted as SCENE_PENDING counts them.
std::vector<std::int64_t> step_dues(const Scene& scene, std::int64_t start) {
    std::vector<std::int64_t> dues;
    std::int64_t waited_ms = 0;
    for (const SceneStep& step : scene.steps) {
        // The waits are summed in milliseconds and the sum is rounded up to whole seconds, so
        // rounding does not pile up. With start 100 and the steps on, wait 1500 ms, off, the dues
        // are 100, 100 and 102; two waits of 1500 ms put the next step at 103, not 104.
        dues.push_back(start + (waited_ms + 999) / 1000);
        if (step.is_wait()) waited_ms += step.wait_ms;
    }
    return dues;
}

} // namespace

// One start of a scene, held in `runs_` under the lower-case name. The generation tells it from an
// earlier or later start of the same scene, whose outcomes and followers must not touch it.
struct HouseJobs::Run {
    Scene scene;
    std::vector<std::int64_t> dues;
    std::uint64_t generation = 0;
    int in_flight = 0; // its steps submitted, not yet sent
};

// A command waiting on a run. It lives on the stack of follow_scene(), and `followers_` holds a
// plain pointer to it, so it must leave that list before the function ends.
struct HouseJobs::Follower {
    std::string key;
    std::uint64_t generation = 0;
    // Both the number of steps shown and the index of the next one.
    std::size_t told = 0;
    std::function<void(const std::string&)> shown;
    int end = RUNNING;
};

HouseJobs::HouseJobs(serve::Daemon& daemon, StoreFolder& folder, std::string file_name,
                     serve::Daemon::Log log)
    : daemon_(daemon), clock_(daemon.clock()), log_(std::move(log)),
      pending_(clock_, folder, std::move(file_name), log_) {
    daemon_.house_work(this);
    // The daemon may still hold this callback when the jobs are gone; the weak pointer then has
    // expired and the report is ignored.
    daemon_.on_report(
        [this, alive = std::weak_ptr<bool>(alive_)](const Report& report, serve::Source source) {
            if (!alive.expired()) commanded(report, source);
        });
}

HouseJobs::~HouseJobs() {
    // Another object may have registered itself since; its registration is left alone.
    if (daemon_.house_work() == this) daemon_.house_work(nullptr);
}

void HouseJobs::begin() {
    // Read at the first ask, which may come from a command's work: those a little late are sent
    // at the next service(), on the loop's own thread.
    if (begun_) return;
    // Late items are set aside in `late_` rather than sent here, and the nudge brings the loop to
    // service() without delay.
    begun_ = true;
    late_ = pending_.start();
    nudge_ = true;
}

const std::vector<house::Pending>& HouseJobs::pending() {
    begin();
    return pending_.items();
}

// Gives 0 for at once, -1 when nothing waits, else the milliseconds to the next due time. The
// argument is unused because dues are wall-clock seconds.
int HouseJobs::wait_ms(std::int64_t) {
    if (!begun_ || nudge_) return 0;
    const auto due = pending_.next_due();
    if (!due) return -1;
    const std::int64_t in = (*due - clock_.unix_seconds()) * 1000;
    // An overdue item gives 0. The cap of a day keeps the result within an int: 30 days would be
    // 2,592,000,000 ms, past the 32-bit limit. The loop then simply asks again.
    return static_cast<int>(std::clamp<std::int64_t>(in, 0, 24 * 3600 * 1000));
}

void HouseJobs::service(std::int64_t) {
    begin();
    // Cleared before the sending, so that a nudge raised during it or by settle() survives for the
    // next round.
    nudge_ = false;
    send(std::exchange(late_, {}));
    send(pending_.take_due());
    settle();
}

std::string HouseJobs::status() {
    if (pending_.trouble()) return "pending actions not saved: " + *pending_.trouble();
    const std::size_t n = pending_.items().size();
    if (n == 0) return {};
    return std::to_string(n) + " pending";
}

void HouseJobs::send(const std::vector<house::Pending>& due) {
    // One command for the units of one item, housecode and action, as their command sent them.
    std::vector<bool> sent(due.size(), false);
    // The first unsent item gathers the later ones that match it. If timer t1 ends A1, A3 and B2
    // with off, A1 and A3 go as one command and B2, of another housecode, as a second.
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (sent[i]) continue;
        const house::Pending& first = due[i];
        UnitSet units;
        std::vector<house::Pending> group;
        for (std::size_t j = i; j < due.size(); ++j) {
            const house::Pending& p = due[j];
            if (sent[j] || p.id != first.id || p.due != first.due || p.by != first.by ||
                p.housecode != first.housecode || p.action != first.action)
                continue;
            units.add(p.unit);
            group.push_back(p);
            sent[j] = true;
        }
        const std::string target = TARGET_TEXT(first.housecode, units);
        std::vector<std::string> argv = global_;
        argv.insert(argv.end(), {first.action.function == FUNCTION_ON    ? "on"
                                 : first.action.function == FUNCTION_DIM ? "dim"
                                                                         : "off",
                                 target});
        if (first.action.function == FUNCTION_DIM)
            argv.push_back(std::to_string(first.action.level));
        const bool scene = first.by == house::By::SCENE;
        const std::string what = (scene ? first.id.substr(SCENE_ID.size()) : "timer " + first.id) +
                                 ": " + target + " " + house::ACTION_TEXT(first.action);
        log_(what);
        std::string key;
        if (scene) {
            key = lower(scene_of(first));
            // Counted before the submission: these items have left `pending_`, and without the
            // count settle() could take the run for finished. A step read back after a restart has
            // no run and is sent uncounted.
            if (Run* run = run_named(key)) {
                ++run->in_flight;
                for (Follower* f : followers_)
                    if (f->key == key && f->generation == run->generation) tell(*f, first.due);
            }
        }
        const std::uint64_t generation = scene && run_named(key) ? run_named(key)->generation : 0;
        // One counter numbers both submissions and the units that newer commands name, so the two
        // can be compared. If this is 7 and A1 was named at 8, a failed send for A1 is not tried
        // again.
        const std::int64_t submitted = ++commands_;
        daemon_.submit(
            argv, daemon_.clock().monotonic_ms(),
            [this, alive = std::weak_ptr<bool>(alive_), what, key, generation, group,
             submitted](const serve::Outcome& o) {
                if (alive.expired()) return;
                // A scene started anew has the same key but another generation; the old run's
                // outcome must not lower the new run's count.
                if (Run* run = run_named(key); run && run->generation == generation)
                    --run->in_flight;
                nudge_ = true;
                // Just these two exits lead to another try; with any other the items are finished,
                // and a failure is logged by its first line.
                if (o.exit != EXIT_DEVICE && o.exit != EXIT_BUSY) { // sent, or never will be
                    origins_.erase(first_due_key(group.front()));
                    if (o.exit != EXIT_DONE)
                        log_(std::string(serve::LOG_ERROR) + what +
                             " failed: " + o.err.substr(0, o.err.find('\n')));
                    return;
                }
                // A unit a newer command named meanwhile has no end to send any more.
                std::vector<house::Pending> left = group;
                std::erase_if(left, [&](const house::Pending& p) {
                    const auto at = commanded_.find(serve::unit_name(p.housecode, p.unit));
                    return at != commanded_.end() && at->second > submitted;
                });
                if (left.empty()) return;
                failed(left, what,
                       o.err.empty() ? "exit " + std::to_string(o.exit)
                                     : o.err.substr(0, o.err.find('\n')));
            },
            {}, serve::Submission{scene ? serve::From::SCENE : serve::From::TIMER, target});
    }
}

std::string HouseJobs::first_due_key(const house::Pending& p) {
    // The due time is left out because a retry changes it, and the key has to find the same entry
    // again. The space after the id lets an id's entries be erased by prefix: "t1 " does not match
    // "t10 ".
    return p.id + " " + std::to_string(p.housecode) + " " + house::ACTION_TEXT(p.action);
}

void HouseJobs::failed(std::vector<house::Pending> group, const std::string& what,
                       const std::string& why) {
    // The line down, lent or the daemon stopping: tried again a minute on (or at the next start),
    // until it would be too late at a start.
    const std::string key = first_due_key(group.front());
    // Lateness is counted from the first due time, kept in `origins_`, since each retry overwrites
    // the item's own. Due at 1000 and failed at 1002, with a retry after 60 s, gives 1062: 62 s is
    // held against the limit, while a drop would be logged as 2 s late.
    const std::int64_t first = origins_.contains(key) ? origins_[key] : group.front().due;
    const std::int64_t again = clock_.unix_seconds() + RETRY_SECONDS;
    if (again - first >= house::LATE_LIMIT_SECONDS) {
        origins_.erase(key);
        log_(std::string(serve::LOG_ERROR) + what + " not sent (" + why + "); dropped, " +
             WAIT_TEXT((again - RETRY_SECONDS - first) * 1000) + " late");
        return;
    }
    origins_[key] = first;
    for (house::Pending& p : group) p.due = again;
    // Back among the pending items, the group can be listed and cancelled like others while it
    // waits for its retry.
    pending_.add(group);
    log_(std::string(serve::LOG_WARNING) + what + " not sent (" + why + "); tried again at " +
         serve::LOCAL_TIME_TEXT(clock_, again));
}

void HouseJobs::commanded(const Report& report, serve::Source source) {
    if (source != serve::Source::COMMAND) return;
    const auto from = daemon_.running_from();
    // A timer's or scene's own command is passed over; otherwise a scene's step would cancel later
    // steps for the same unit.
    if (!from || *from == serve::From::TIMER || *from == serve::From::SCENE) return;
    const auto housecode = HOUSECODE_OF_CODE(report.housecode_code);
    if (!housecode) return;
    for (int u = 1; u <= UNITS_PER_HOUSECODE; ++u) {
        if (!report.units.has(u)) continue;
        // Noted even when nothing waits for the unit: an item already submitted may still fail,
        // and its outcome then checks this number before trying again.
        commanded_[serve::unit_name(*housecode, u)] = ++commands_;
        for (const house::Pending& p : pending_.cancel_for_unit(*housecode, u))
            log_(std::string(house::BY_NAME(p.by)) + " " + p.id + ": " +
                 serve::unit_name(p.housecode, p.unit) + " " + house::ACTION_TEXT(p.action) +
                 " cancelled, a newer command for the unit came");
    }
    nudge_ = true; // a scene may have no step left
}

std::string HouseJobs::send_for(const std::vector<Target>& targets, std::uint8_t function,
                                int level, std::int64_t seconds,
                                const std::function<void()>& send) {
    begin();
    // The states before the command, for a dim's way back.
    const serve::StateTable before = daemon_.states();
    // Never one given before while the daemon runs: `cancel t1` names one timer only.
    std::string id = pending_.new_timer_id();
    // The list may offer a number whose timer has ended. If it offers t2 and the last one given
    // was t3, this one becomes t4.
    if (const long n = std::stol(id.substr(1)); n <= last_timer_)
        id = "t" + std::to_string(last_timer_ + 1);
    last_timer_ = std::stol(id.substr(1));
    std::vector<std::pair<HOUSECODE, UnitSet>> units;
    for (const Target& t : targets) units.emplace_back(t.housecode, t.units);
    send(); // cancels what waited for these units
    // The time runs from the end of the sending, and the items are added after it. Added before,
    // they would be cancelled by the report of their own command.
    const std::int64_t due = clock_.unix_seconds() + seconds;
    const auto items = house::PENDING_FOR(units, {function, level}, due, before, id);
    pending_.add(items);
    std::string ends;
    for (const house::Pending& p : items)
        ends += (ends.empty() ? "" : ", ") + serve::unit_name(p.housecode, p.unit) + " " +
                house::ACTION_TEXT(p.action);
    log_("timer " + id + ": " + ends + " at " + serve::LOCAL_TIME_TEXT(clock_, due));
    std::string words = "timer " + id + ": " + ends + " in " + WAIT_TEXT(seconds * 1000) + ", at " +
                        serve::LOCAL_TIME_TEXT(clock_, due);
    // A failed save does not fail the command: the timer waits in memory, and the client is told
    // that it was not saved.
    if (pending_.trouble()) words += " (not saved: " + *pending_.trouble() + ")";
    return words;
}

HouseJobs::Run* HouseJobs::run_named(const std::string& name) {
    const auto it = runs_.find(lower(name));
    return it == runs_.end() ? nullptr : it->second.get();
}

// Marks the run's followers and forgets the run. A follower is not woken here: it sees `end` when
// its wait is next checked, hence the nudge.
void HouseJobs::end_run(const std::string& key, int how) {
    const auto it = runs_.find(key);
    if (it == runs_.end()) return;
    for (Follower* f : followers_)
        if (f->key == key && f->generation == it->second->generation && f->end == RUNNING) {
            // Shows the steps left, a closing wait included. It must come before the erase, as
            // tell() looks the run up.
            if (how == DONE) tell(*f, INT64_MAX);
            f->end = how;
            nudge_ = true;
        }
    runs_.erase(it);
}

std::string HouseJobs::start_scene(const Scene& scene,
                                   const std::function<void(const SceneStep&)>& send) {
    begin();
    const std::string key = lower(scene.name);
    if (drop_scene(scene.name)) log_("scene " + scene.name + " started anew"); // one under way
    // After drop_scene(), which still reads the old run's count, and before the new run takes its
    // key, so that old followers learn that the scene started anew.
    end_run(key, ANEW);
    // The steps before the first wait go out within this command, and before the later ones are
    // added to `pending_`: their reports would otherwise cancel later steps for the same units.
    for (const SceneStep& step : scene.steps) {
        if (step.is_wait()) break;
        send(step);
    }
    const std::int64_t start = clock_.unix_seconds();
    auto run = std::make_unique<Run>();
    run->scene = scene;
    run->dues = step_dues(scene, start);
    run->generation = ++generation_;
    const auto items = house::SCENE_PENDING(scene, start);
    pending_.add(items);
    const std::string steps =
        std::to_string(scene.steps.size()) + (scene.steps.size() == 1 ? " step" : " steps");
    if (items.empty()) {
        log_("scene " + scene.name + ": " + steps + " sent");
        // Even a scene with nothing left to send is recorded, so that follow_scene() can still
        // find it and show its steps; the next settle() ends it.
        runs_[key] = std::move(run);
        nudge_ = true;
        return "scene " + scene.name + " done: " + steps + " sent";
    }
    runs_[key] = std::move(run);
    log_("scene " + scene.name + " started: " + steps + ", " + WAIT_TEXT(scene.length_ms()));
    return "scene " + scene.name + " started: " + steps + ", " + WAIT_TEXT(scene.length_ms()) +
           " (cp290 scene --cancel " + scene.name + " stops it)";
}

// Shows the steps due up to the given time. With dues 100, 100 and 102, a call for 100 shows two
// steps and a later one for 102 shows the third. A follower whose run was replaced is shown
// nothing.
void HouseJobs::tell(Follower& f, std::int64_t up_to) {
    const Run* run = run_named(f.key);
    if (run == nullptr || run->generation != f.generation) return;
    while (f.told < run->scene.steps.size() && run->dues[f.told] <= up_to)
        f.shown(SCENE_STEP_TEXT(run->scene.steps[f.told++]));
}

int HouseJobs::follow_scene(const std::string& name,
                            const std::function<void(const std::string&)>& shown,
                            std::string& end) {
    Run* run = run_named(name);
    // No run under this name means nothing to wait for: it counts as done and `end` is left as it
    // was.
    if (run == nullptr) return EXIT_DONE;
    Follower f{lower(name), run->generation, 0, shown, RUNNING};
    // Copied now, because the run may be erased while this command is parked.
    const std::string scene = run->scene.name;
    const std::size_t steps = run->scene.steps.size();
    tell(f, run->dues.empty() ? 0 : run->dues.front());
    followers_.push_back(&f);
    struct Leave { // also when the command is unwound (its client left)
        std::list<Follower*>& list;
        Follower* f;
        ~Leave() { list.remove(f); }
    } leave{followers_, &f};
    settle(); // a scene without waits is over already
    // False when the daemon stops before the run has ended.
    const bool stayed = daemon_.park([&f] { return f.end != RUNNING; });
    if (!stayed) {
        end = "the daemon is stopping: scene '" + scene + "' stopped after " +
              std::to_string(f.told) + " of " + std::to_string(steps) +
              " steps; its steps left are kept and run when it starts again";
        return EXIT_DEVICE;
    }
    if (f.end == DONE) return EXIT_DONE;
    end = "scene '" + scene + "' " + (f.end == ANEW ? "started anew" : "cancelled") + " after " +
          std::to_string(f.told) + " of " + std::to_string(steps) + " steps";
    return EXIT_DEVICE;
}

void HouseJobs::settle() {
    // A run whose items are all sent (or cancelled) is done once none is on its way.
    std::vector<std::string> over;
    for (const auto& [key, run] : runs_) {
        if (run->in_flight > 0) continue;
        const bool waits =
            std::any_of(pending_.items().begin(), pending_.items().end(),
                        [&](const house::Pending& p) { return lower(scene_of(p)) == key; });
        if (!waits) over.push_back(key);
    }
    for (const std::string& key : over) end_run(key, DONE);
}

bool HouseJobs::cancel_scene(const std::string& name) {
    // Dropped before the run is ended: a scene whose last step is still on its way counts as
    // cancelled only while its run can be found.
    const bool any = drop_scene(name);
    if (any) log_("scene " + name + " cancelled");
    end_run(lower(name), CANCELLED);
    return any;
}

bool HouseJobs::drop_scene(const std::string& name) {
    begin();
    // The ids are gathered first because cancelling changes the list being walked.
    std::vector<std::string> ids;
    for (const house::Pending& p : pending_.items())
        if (tool::SAME_SCENE_NAME(scene_of(p), name) &&
            std::find(ids.begin(), ids.end(), p.id) == ids.end())
            ids.push_back(p.id);
    bool any = run_named(name) != nullptr && run_named(name)->in_flight > 0;
    for (const std::string& id : ids) {
        // cancel() stands first so that it runs even when `any` is already true.
        any = pending_.cancel(id) || any;
        std::erase_if(origins_, [&id](const auto& o) { return o.first.starts_with(id + " "); });
    }
    return any;
}

bool HouseJobs::cancel(const std::string& id) {
    begin();
    // For example, "scene:evening" goes on as "evening", matched without regard to case.
    if (id.starts_with(SCENE_ID)) return cancel_scene(id.substr(SCENE_ID.size()));
    if (!pending_.cancel(id)) return false;
    std::erase_if(origins_, [&id](const auto& o) { return o.first.starts_with(id + " "); });
    log_("timer " + id + " cancelled");
    return true;
}

std::vector<std::string> HouseJobs::scenes_running() const {
    std::vector<std::string> names;
    const auto add = [&names](const std::string& name) {
        if (!name.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
                return tool::SAME_SCENE_NAME(n, name);
            }))
            names.push_back(name);
    };
    for (const house::Pending& p : pending_.items()) add(scene_of(p));
    // Adds the scenes whose last items have left the list but are not yet answered. Names already
    // found are not repeated, and a timer's empty name is skipped.
    for (const auto& [key, run] : runs_)
        if (run->in_flight > 0) add(run->scene.name);
    return names;
}

} // namespace halvo::tool
