/*
 * Runs days of the serve daemon against a simulated interface in simulated time, breaks things on
 * a plan drawn from a seed, and records wherever the two part from the schedule. RUN reads the
 * zone and the schedule and hands them to a World, whose time is the simulator's own. World::run
 * plays the planned faults, lets the daemon take its turns, and compares both sides about once a
 * simulated minute, while device log lines and client answers are judged as they arrive. Each
 * disruption that suspends the checks must be seen healed within a bound before they resume. The
 * findings go into the caller's Summary.
 */
#include "soak/world.h"

#include "protocol/command_bytes.h"
#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"
#include "tool/schedule/commands/schedule_commands.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/daemon.h"
#include "tool/tool_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

namespace halvo::soak {

// Drift lasts the whole run and has no window, so it is added as one. The "start" entry that run()
// puts in front is counted like the other windows.
std::map<std::string, int> Summary::kinds() const {
    std::map<std::string, int> k;
    for (const Window& w : windows) ++k[w.kind];
    if (drift_s_per_day != 0) ++k["drift"];
    return k;
}

std::string LOCAL_TEXT(const Zone& zone, std::int64_t unix) {
    using namespace std::chrono;
    // The instant is shifted by its offset and then split as if it were UTC. floor, unlike a plain
    // cast, keeps times before 1970 on the right day.
    const int offset = zone.offset_minutes(unix);
    const sys_seconds local{seconds(unix + 60LL * offset)};
    const auto day = floor<days>(local);
    const year_month_day d{day};
    const hh_mm_ss t{local - day};
    char buf[96];
    // The sign is printed on its own, so hours and minutes must both come from the absolute value:
    // -210 gives "-03:30".
    const int a = std::abs(offset);
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld%c%02d:%02d",
                  static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()), static_cast<long>(t.hours().count()),
                  static_cast<long>(t.minutes().count()), static_cast<long>(t.seconds().count()),
                  offset < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

namespace {

using sim::Millis;

// The serve loop's longest wait with nothing due (serve_loop.h: idle_ms).
constexpr Millis IDLE_MS = 1000;

// The descriptor that reads the directory is itself in the count. It is there at each call, so it
// cancels out when two counts are compared.
int open_fds() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Growth of the resident set past the second day that is taken for a leak.
constexpr long LEAK_KB = 4096;

long rss_kb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    // The second figure of statm is the resident set in pages, taken here as 4 kB each. If the
    // file cannot be read the result is 0, which run() also uses for "not yet measured".
    return resident * 4;
}

// A valid change of the schedule: its first line with a fixed time moved 17 minutes on.
std::string edited(const std::string& text, const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        // Sun times have no clock time in the text to replace, and a random window has two, so
        // both are passed over.
        if (line.start.kind != Time::FIXED || line.end) continue;
        std::vector<std::string> rows;
        std::string row;
        for (const char c : text) {
            if (c == '\n')
                rows.push_back(row), row.clear();
            else
                row += c;
        }
        if (!row.empty()) rows.push_back(row);
        // Line numbers count from 1 and include comments and blank lines, which is why the text is
        // split into all its rows and not only the parsed ones.
        std::string& r = rows[static_cast<std::size_t>(line.number - 1)];
        char from[32], to[32];
        std::snprintf(from, sizeof from, "%02d:%02d", line.start.minutes / 60,
                      line.start.minutes % 60);
        // Wraps at midnight: 23:50 is 1430, plus 17 is 1447, which becomes 7, written 00:07.
        const int m = (line.start.minutes + 17) % 1440;
        std::snprintf(to, sizeof to, "%02d:%02d", m / 60, m % 60);
        const auto at = r.find(from);
        // The time may be written differently from the two-digit form searched for. The next fixed
        // line is tried then.
        if (at == std::string::npos) continue;
        r.replace(at, 5, to);
        std::string out;
        for (const std::string& x : rows) out += x + "\n";
        return out;
    }
    // With no line to move, the change is an added one, so the edited schedule still differs from
    // the original.
    return text + "normal daily 12:34 O9 on\n";
}

// Holds references to the options, the summary and the zone, which must outlive it. daemon_ is
// declared after the line, clock, host and place it is built from, so it is destroyed before them.
class World {
  public:
    World(const Options& o, Summary& s, const Zone& zone, std::vector<Line> lines)
        : o_(o), s_(s), zone_(zone), lines_(std::move(lines)), random_(o.seed),
          aux_(sim::Cp290Options{.seed = o.seed}), clock_(*this) {}

    void run();

  private:
    // The daemon's view of time. A hostclock fault shifts only the wall clock through
    // host_error_s_, while the monotonic clock stays the simulator's own.
    struct HostClock : serve::Clock {
        World& w;
        explicit HostClock(World& world) : w(world) {}
        std::int64_t monotonic_ms() override { return w.aux_.now(); }
        std::int64_t unix_seconds() override {
            return w.s_.start_unix + w.aux_.now() / 1000 + w.host_error_s_;
        }
        int utc_offset_minutes(std::int64_t unix) override { return w.zone_.offset_minutes(unix); }
    };
    // One edge of a fault's window: its start or its end. window is an index into the summary's
    // windows.
    struct Action {
        Millis at;
        int window;
        bool start;
    };

    // The true time, without host_error_s_. The checks use this one, so a daemon misled by its
    // host's clock is measured against the truth.
    std::int64_t unix_now() const { return s_.start_unix + aux_.now() / 1000; }
    // Local seconds counted as if UTC, so dividing by 86400 gives the local day and the remainder
    // the time of day.
    std::int64_t local_now() const { return unix_now() + 60LL * zone_.offset_minutes(unix_now()); }
    void note(const std::string& what) {
        char at[24];
        std::snprintf(at, sizeof at, "[%lld] ", static_cast<long long>(aux_.now() / 60000));
        s_.timeline.push_back(at + LOCAL_TEXT(zone_, unix_now()) + " " + what);
        // Only the newest 50 lines are kept, so a long run does not grow by its own log.
        if (s_.timeline.size() > 50) s_.timeline.pop_front();
    }
    // The note comes before the copy, so the saved timeline ends with the divergence itself. Only
    // the first divergence saves one, since later ones may merely follow from it.
    void diverge(const std::string& what) {
        note("DIVERGENCE " + what);
        s_.divergences.push_back({aux_.now() / 60000, what});
        if (s_.first_timeline.empty())
            s_.first_timeline.assign(s_.timeline.begin(), s_.timeline.end());
    }

    void draw_faults();
    // Memory and descriptors flat: measured each day, held to the second day's.
    void flat() {
        s_.rss_last_kb = rss_kb();
        const int fds = open_fds();
        const Millis day = aux_.now() / sim::DAY_MS;
        // Start-up growth is left out by taking the base on day 2. Until then the figures are only
        // recorded. Memory may grow by LEAK_KB from there, but the descriptor count must stay
        // equal, so a lower count is reported too.
        if (day == 2) base_rss_kb_ = s_.rss_last_kb, base_fds_ = fds;
        if (day <= 2) return;
        if (s_.rss_last_kb > base_rss_kb_ + LEAK_KB)
            diverge("memory grew from " + std::to_string(base_rss_kb_) + " kB to " +
                    std::to_string(s_.rss_last_kb) + " kB");
        if (fds != base_fds_)
            diverge(std::to_string(fds) + " descriptors open, " + std::to_string(base_fds_) +
                    " on the second day");
    }
    void start_daemon();
    void kill_daemon();
    void act(const Action& a);
    void submit(std::vector<std::string> argv, int window,
                std::optional<int> must_exit = std::nullopt);
    void on_device_log(const std::string& line);
    void check();
    bool quiet() const;
    // The expected table follows a valid edit as soon as it is made. The daemon's delay in
    // applying it is covered by the pending heal, not by keeping the old lines here.
    const std::vector<Line>& lines_in_force() const { return edit_ ? edit_lines_ : lines_; }
    Expected expected_for(std::int64_t local_seconds) const;

    const Options& o_;
    Summary& s_;
    const Zone& zone_;
    std::vector<Line> lines_, edit_lines_;
    std::mt19937_64 random_;
    sim::SimulatedAux aux_;
    HostClock clock_;
    tool::test::FakeHost host_;
    serve::ClientPlace place_;
    std::unique_ptr<serve::Daemon> daemon_;
    // The text last saved by a daemon. It lives outside the daemon so that it outlasts a kill, as
    // a file would.
    std::string states_file_;
    bool folder_full_ = false;
    std::string file_text_;
    bool edit_ = false;
    std::int64_t host_error_s_ = 0;
    std::vector<Action> actions_;
    std::size_t next_action_ = 0;
    std::set<int> active_; // windows open that suspend the checks
    // Windows ended (or edits started), not yet seen healed, each since when.
    std::vector<std::pair<int, Millis>> pending_heal_;
    Millis unquiet_at_ = 0; // the last moment the checks were suspended
    std::map<int, std::vector<Millis>> fires_by_slot_;
    // Far enough in the past that the 20 s wait after a fire in check() does not apply at the
    // beginning.
    Millis last_fire_ = -1'000'000;
    std::array<bool, 256> stale_{}; // a unit whose last change the daemon could not see
    std::array<Millis, 256> changed_at_{};
    // Compared with changed_at_ at a kill: what changed after this moment was not in the saved
    // text.
    Millis saved_at_ = 0;
    std::map<std::string, int> direct_seen_; // "P3" -> commands the device ran for it
    int in_flight_ = 0;
    long base_rss_kb_ = 0;
    int base_fds_ = 0;
};

// The whole plan is drawn before the run starts, from random_ alone, so the same seed and options
// give the same windows. The number and order of draws are part of that: a draw added or moved
// changes the plan of each seed.
void World::draw_faults() {
    std::vector<std::string> kinds;
    // Walks FAULT_KINDS and not the option's set, so a kind's index follows that list's order, and
    // a name not in the list draws nothing.
    for (const std::string& k : FAULT_KINDS)
        if (o_.faults.count(k) && k != "drift") kinds.push_back(k);
    if (o_.faults.count("drift")) {
        // Up to two minutes a day, fast or slow. Drift is set once and has no window, so the
        // checks stay on under it.
        std::uniform_int_distribution<Millis> d(-120'000, 120'000);
        aux_.faults().drift_ms_per_day = d(random_);
        s_.drift_s_per_day = static_cast<double>(aux_.faults().drift_ms_per_day) / 1000.0;
    }
    if (kinds.empty()) return;
    const Millis end = static_cast<Millis>(o_.days) * sim::DAY_MS;
    // Waits between faults have a mean of two hours. The rate is one over the mean in
    // milliseconds.
    std::exponential_distribution<double> gap(1.0 / (2.0 * 3600e3));
    const auto uniform = [&](Millis a, Millis b) {
        return std::uniform_int_distribution<Millis>(a, b)(random_);
    };
    // The first 20 minutes are left free for the start to settle. The loop has no condition of its
    // own and ends at the break below.
    for (Millis t = 20 * sim::MINUTE_MS + static_cast<Millis>(gap(random_));;) {
        Window w;
        w.kind = kinds[static_cast<std::size_t>(uniform(0, static_cast<Millis>(kinds.size()) - 1))];
        Millis length = sim::MINUTE_MS;
        if (w.kind == "unplug") length = uniform(sim::MINUTE_MS, 3 * sim::HOUR_MS);
        if (w.kind == "power") length = uniform(10 * sim::SECOND_MS, 30 * sim::MINUTE_MS);
        if (w.kind == "noise") length = uniform(sim::SECOND_MS, 30 * sim::SECOND_MS);
        if (w.kind == "damage") length = 2 * sim::MINUTE_MS;
        if (w.kind == "kill") length = uniform(sim::SECOND_MS, 10 * sim::MINUTE_MS);
        if (w.kind == "hostclock") length = uniform(10 * sim::MINUTE_MS, 3 * sim::HOUR_MS);
        if (w.kind == "edit" || w.kind == "editerror")
            length = uniform(10 * sim::MINUTE_MS, 3 * sim::HOUR_MS);
        if (w.kind == "full") length = uniform(sim::MINUTE_MS, sim::HOUR_MS);
        if (w.kind == "command" || w.kind == "setclock" || w.kind == "apply")
            length = 2 * sim::MINUTE_MS;
        // A window without room to heal before the end is dropped and the drawing stops, so a run
        // does not finish with a fault it could not judge.
        if (t + length + HEAL_BOUND_HOURLY_MS >= end) break;
        w.from_ms = t;
        w.to_ms = t + length;
        if (w.kind == "hostclock") {
            // Half a minute to five minutes, ahead or behind. act() reads the number back from the
            // detail.
            const Millis e = uniform(30, 300) * (uniform(0, 1) ? 1 : -1);
            w.detail = std::to_string(e);
        }
        // A byte of a command's reply left out or damaged: in its acknowledge, or inside the
        // frame of an upload (past its sync bytes and status, among the events).
        if (w.kind == "damage") {
            w.detail = uniform(0, 1) ? "drop" : "corrupt";
            // act() finds " upload " and takes the number after it as the byte's position, as in
            // "drop upload 23". Without that word the damage goes to the acknowledge. The
            // positions run from 7 to 39.
            if (uniform(0, 1)) w.detail += " upload " + std::to_string(uniform(7, 7 + 8 * 4));
        }
        if (w.kind == "setclock") {
            static const char* day[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
            char hm[16];
            std::snprintf(hm, sizeof hm, " %02d:%02d", static_cast<int>(uniform(0, 23)),
                          static_cast<int>(uniform(0, 59)));
            w.detail = day[uniform(0, 6)] + std::string(hm);
        }
        if (w.kind == "command") {
            static const char* fn[] = {"on", "off", "dim"};
            w.detail = std::string(fn[uniform(0, 2)]) + " P" + std::to_string(uniform(1, 16));
        }
        // The index is taken before the window is pushed, so both actions name the entry added two
        // lines below. run() moves these indexes on by one when it puts its own window in front.
        actions_.push_back({w.from_ms, static_cast<int>(s_.windows.size()), true});
        actions_.push_back({w.to_ms, static_cast<int>(s_.windows.size()), false});
        s_.windows.push_back(w);
        // The next fault once this one has had its time to heal.
        t = w.to_ms + HEAL_BOUND_HOURLY_MS + static_cast<Millis>(gap(random_));
    }
}

// Used for the first start and after each kill. The executor is made before the daemon it serves,
// so its lambdas look daemon_ up when called: a pointer copied here would be null or that of the
// daemon before.
void World::start_daemon() {
    const serve::Executor executor = tool::SERVED_EXECUTOR(
        {tool::TOOL_COMMANDS(), tool::SCHEDULE_COMMANDS(), tool::DAEMON_COMMANDS()}, host_,
        [this]() -> const serve::StateTable& { return daemon_->states(); }, place_,
        [this] { return daemon_.get(); }, nullptr, true);
    daemon_ = std::make_unique<serve::Daemon>(
        aux_, clock_, executor, [this](const std::string& l) { note("daemon: " + l); },
        serve::DaemonOptions{.retry_ms = 5'000, .verify_at = 4 * 60 + 10, .keep_clock = true});
    std::string error;
    // The saved states are put back before start(), as a restarted process would read its file.
    // The first start has no text yet and skips this.
    if (!states_file_.empty() && !daemon_->states().deserialize(states_file_, error))
        diverge("the states file does not read back after a kill: " + error);
    // A refused save leaves both the text and saved_at_ as they were, so a later kill counts the
    // changes since the last save that worked as lost. The comma sets the reason and returns
    // false.
    daemon_->on_save([this](const std::string& text, std::string& why) {
        if (folder_full_) return why = "No space left on device", false;
        states_file_ = text;
        saved_at_ = aux_.now();
        return true;
    });
    tool::Config config;
    config.location = tool::Location{o_.place.latitude, o_.place.longitude};
    daemon_->keep_schedule(
        serve::SCHEDULE_SOURCE(o_.schedule_file, config, [this](std::string& text, std::string&) {
            // The text is read at each call, so after an edit it is enough to change file_text_
            // and call schedule_changed().
            text = file_text_;
            return true;
        }));
    // Last, once the states, the save hook and the schedule are in place, so the first work
    // already has them.
    daemon_->start();
}

void World::kill_daemon() {
    // kill -9: nothing saved, the line's descriptor closed by the kernel.
    daemon_.reset();
    aux_.close();
    // Changes since the last save are unknown to the next daemon. Those units are left out of the
    // state comparison until a change it can see.
    for (int u = 0; u < 256; ++u)
        if (changed_at_[static_cast<std::size_t>(u)] > saved_at_)
            stale_[static_cast<std::size_t>(u)] = true;
}

// Sends a client command and judges its answer when it comes, which may be many turns later.
// Without a daemon nothing is sent or counted. must_exit is for commands whose exit code is fixed
// beforehand, such as a refusal.
void World::submit(std::vector<std::string> argv, int window, std::optional<int> must_exit) {
    if (!daemon_) return;
    // The served host's zone is the daemon's (the same process).
    host_.utc_offset = zone_.offset_minutes(unix_now());
    ++s_.commands;
    ++in_flight_;
    // A direct command names its unit: the device must run it once (or, when it failed, at
    // most once).
    const bool direct = argv[0] == "on" || argv[0] == "off" || argv[0] == "dim";
    const std::string unit = direct ? argv[1] : "";
    // Taken before the command goes out. The difference at the answer is how often the device ran
    // it. For commands without a unit the key is empty and the difference stays 0.
    const int before = direct_seen_[unit];
    std::string words;
    for (const std::string& a : argv) words += a + " ";
    note("client: " + words);
    // The callback captures its values by copy because it outlives this call. It changes World's
    // counters, so it must run while the World exists.
    daemon_->submit(
        argv, aux_.now(),
        [this, direct, unit, before, words, window, must_exit](const serve::Outcome& out) {
            --in_flight_;
            const int ran = direct_seen_[unit] - before;
            note("client answered " + std::to_string(out.exit) + ": " + words +
                 (out.err.empty() ? "" : "(" + out.err.substr(0, out.err.find('\n')) + ")"));
            if (out.exit == 0) ++s_.commands_ok;
            // A command that went out on the power line but failed, its acknowledge and its
            // report lost to the noise: the daemon cannot know the unit's state until its next
            // change (it keeps the last one known).
            if (direct && out.exit != 0 && ran == 1) {
                const int u = std::atoi(unit.c_str() + 1);
                // Sixteen units to a house: P16 is 15 * 16 + 16 - 1 = 255, the last place of the
                // tables.
                const auto i = static_cast<std::size_t>((unit[0] - 'A') * 16 + u - 1);
                // Counted only on the way from known to stale, so a unit missed twice in a row
                // counts once.
                if (!stale_[i]) ++s_.states_missed;
                stale_[i] = true;
            }
            // Success means exactly one run. After a failure none or one is accepted, but two runs
            // are wrong whatever the answer.
            if (direct && (ran > 1 || (out.exit == 0 && ran != 1)))
                diverge("client command '" + words + "' answered " + std::to_string(out.exit) +
                        " ran " + std::to_string(ran) + " times on the device (window " +
                        std::to_string(window) + ")");
            if (must_exit && out.exit != *must_exit)
                diverge("client command '" + words + "' answered " + std::to_string(out.exit) +
                        ", not " + std::to_string(*must_exit) + ": " + out.out + out.err);
        });
}

// Called once for the start and once for the end of a window. The reference stays valid because
// the windows no longer grow while the run is under way.
void World::act(const Action& a) {
    Window& w = s_.windows[static_cast<std::size_t>(a.window)];
    // The checks pause for a fault's window; a valid edit is checked through its window, against
    // the edited schedule once it has healed from the edit.
    const bool suspends = w.kind != "editerror" && w.kind != "full" && w.kind != "command" &&
                          w.kind != "setclock" && w.kind != "apply" && w.kind != "edit";
    note((a.start ? "fault starts: " : "fault ends: ") + w.kind + " " + w.detail);
    if (a.start && suspends) active_.insert(a.window);
    if (!a.start && suspends) {
        active_.erase(a.window);
        // Healing is timed from the end of the fault, not from its start, so a long window does
        // not use up its own bound.
        pending_heal_.emplace_back(a.window, aux_.now());
    }
    // Pushed at the start and again at the end, because going back to the original schedule is a
    // change to be applied as well. The window keeps the longer of the two times.
    if (w.kind == "edit") pending_heal_.emplace_back(a.window, aux_.now());
    if (w.kind == "unplug") aux_.faults().hung_up = a.start;
    if (w.kind == "power") {
        if (a.start)
            aux_.device().power_off();
        else
            aux_.device().power_on(false);
    }
    // Junk on the line for up to 30 s, and a command sent into it: the junk lands inside its
    // exchange as well as between exchanges.
    if (w.kind == "noise" && a.start) {
        aux_.device().noise_for(w.to_ms - w.from_ms);
        submit({"off", "P15"}, a.window);
    }
    if (w.kind == "damage") {
        sim::Faults& f = aux_.faults();
        // Cleared at both edges, so one window's damage does not leak into the next.
        f.drop_byte = f.corrupt_byte = -1;
        f.replies = f.only_command = -1;
        if (a.start) {
            const auto upload = w.detail.find(" upload ");
            // The detail written by draw_faults is taken apart here: "corrupt upload 12" gives
            // byte 12, plain "corrupt" gives byte 1.
            const int at = upload == std::string::npos ? 1 : std::stoi(w.detail.substr(upload + 8));
            (w.detail.rfind("drop", 0) == 0 ? f.drop_byte : f.corrupt_byte) = at;
            f.corrupt_value = 0x5A;
            f.replies = 1;
            if (upload == std::string::npos) {
                submit({"on", "P16"}, a.window);
            } else {
                f.only_command = COMMAND_BYTE(Command::UPLOAD_EVENTS);
                submit({"events", "--fresh"}, a.window); // the kept table would answer
            }
        }
    }
    if (w.kind == "kill") {
        if (a.start)
            kill_daemon();
        else
            start_daemon();
    }
    if (w.kind == "hostclock") host_error_s_ = a.start ? std::stoll(w.detail) : 0;
    if (w.kind == "edit" || w.kind == "editerror") {
        // Only a valid edit changes what is expected. With the faulty line the daemon must go on
        // with the schedule it had, so lines_in_force() stays with the original and the checks do
        // not pause.
        edit_ = a.start && w.kind == "edit";
        file_text_ = !a.start           ? o_.schedule
                     : w.kind == "edit" ? edited(o_.schedule, lines_)
                                        : o_.schedule + "normal Mon-Fri 25:99 A1 on\n";
        if (edit_) {
            std::string error;
            PARSE(file_text_, edit_lines_, error);
        }
        if (daemon_) daemon_->schedule_changed();
    }
    // Only the saving fails. The checks go on, so a daemon that cannot write its states must still
    // keep the table and the clock.
    if (w.kind == "full") folder_full_ = a.start;
    // A client sets the clock to another time, or applies another schedule: under a daemon that
    // keeps both, each is refused (exit 2), and the checks go on through the window.
    if (w.kind == "setclock" && a.start) submit({"setclock", w.detail}, a.window, 2);
    if (w.kind == "apply") {
        const std::string path = "/soak/other.schedule";
        if (a.start) {
            const std::string other = "0 normal daily 12:00 O1 on\n5 normal daily 13:00 O2 off\n";
            // The file exists only during the window, so that the apply has something real to read
            // and its refusal does not come from a missing file.
            host_.memory_files.files[path] = halvo::test::Bytes(other.begin(), other.end());
            submit({"schedule", "apply", path}, a.window, 2);
        } else {
            host_.memory_files.files.erase(path);
        }
    }
    if (w.kind == "command" && a.start) {
        const auto space = w.detail.find(' ');
        std::vector<std::string> argv = {w.detail.substr(0, space), w.detail.substr(space + 1)};
        // dim needs a level, here 0 to 15. This draw comes after the whole plan has been made, so
        // it does not alter the windows.
        if (argv[0] == "dim") argv.push_back(std::to_string(random_() % 16));
        submit(argv, a.window);
    }
}

// Takes in two sorts of line: a timer event that begins, and the action of a direct command. Both
// move the tables of changed and stale units that check() relies on; others fall through.
void World::on_device_log(const std::string& line) {
    if (line.rfind("timer event ", 0) == 0 && line.find("event done") == std::string::npos) {
        const int slot = std::atoi(line.c_str() + 12);
        // The record is read from the device at the moment it fires, since the table may be
        // rewritten later.
        Fired f{aux_.device().now(), slot, aux_.device().event(slot)};
        s_.fired.push_back(f);
        fires_by_slot_[slot].push_back(aux_.device().now());
        last_fire_ = aux_.device().now();
        note(line);
        // Is it due now, by the schedule in force?
        if (quiet()) {
            const std::int64_t unix = s_.start_unix + aux_.device().now() / 1000;
            const std::int64_t local = unix + 60LL * zone_.offset_minutes(unix);
            const int minute = static_cast<int>(local % 86400 / 60);
            bool due = false;
            for (const std::int64_t back : {0, 120}) { // just after midnight: yesterday's too
                // 120 s back from 00:01 is 23:59, so an event of the evening before is also tried
                // against the table of its own day, whose sun times and day bits can differ.
                const Expect e = expected_for(local - back)[static_cast<std::size_t>(slot)];
                const int m = f.record.hour * 60 + f.record.minute;
                // The distance goes round midnight: 23:59 against 00:00 is 1439 one way and 1 the
                // other, and the smaller counts. One minute either way is accepted, as the two
                // clocks need not agree to the second.
                const int d = std::abs(m - minute) % 1440;
                if (DIFFERENCE(e, f.record).empty() && std::min(d, 1440 - d) <= 1) due = true;
            }
            if (!due)
                diverge("fired slot " + std::to_string(slot) + " (" + RECORD_TEXT(f.record) +
                        ") at a minute it is not due");
        }
        const int house = sim::housecode_index(f.record.housecode);
        // Unit 1 is the top bit of its byte: unit 3 tests 1 << 5, or 0x20, and unit 16 the lowest
        // bit of the second byte.
        for (int u = 1; u <= 16; ++u) {
            const bool on = u <= 8 ? f.record.units_1_8 & (1u << (8 - u))
                                   : f.record.units_9_16 & (1u << (16 - u));
            if (!on) continue;
            const auto i = static_cast<std::size_t>(house * 16 + u - 1);
            changed_at_[i] = aux_.device().now();
            // The daemon is taken to have learned of the change only if it was running, the line
            // was up, the device had power and no fault was open or healing. Otherwise the unit
            // goes stale until a later change is seen.
            const bool seen =
                daemon_ && !aux_.faults().hung_up && aux_.device().powered() && quiet();
            if (!seen && !stale_[i]) ++s_.states_missed;
            stale_[i] = !seen;
        }
        return;
    }
    // A direct command's power-line action: "P3 ON", "P3 DIM 7".
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'P' && line.find(' ') != std::string::npos &&
        line.rfind("command", 0) != 0) {
        const std::string unit = line.substr(0, line.find(' '));
        ++direct_seen_[unit];
        if (unit.size() >= 2) {
            const int u = std::atoi(unit.c_str() + 1);
            // The number comes from a log line, so it is held to 1-16 before it becomes an index.
            if (u >= 1 && u <= 16) {
                const auto i = static_cast<std::size_t>((unit[0] - 'A') * 16 + u - 1);
                changed_at_[i] = aux_.device().now();
                // A direct command is the daemon's own doing, so its state counts as known again.
                // If the answer then turns out a failure, the callback in submit() marks the unit
                // stale once more.
                stale_[i] = false;
            }
        }
        note("device: " + line);
    }
}

// True when no suspending window is open, none is waiting to heal and a daemon runs. Only then are
// fires judged, missing fires looked for and the worst clock error recorded.
bool World::quiet() const {
    return active_.empty() && pending_heal_.empty() && daemon_ != nullptr;
}

Expected World::expected_for(std::int64_t local_seconds) const {
    using namespace std::chrono;
    const year_month_day date{sys_days(days(local_seconds / 86400))};
    return RESOLVE(lines_in_force(), date, o_.place, zone_);
}

// Gathers everything that is wrong at this moment first and decides at the end what it means:
// nothing while a fault is open, a heal not yet reached after one, and a divergence otherwise.
void World::check() {
    const Millis now = aux_.now();
    const std::int64_t local = local_now();
    const int minute_of_day = static_cast<int>(local % 86400 / 60);
    // Grace: the minutes after a local midnight and after a change of the offset, when the
    // keeper's apply or its clock set is still on its way.
    // The interface keeps its own midnight, up to its clock's minute early.
    bool grace = minute_of_day < 3 || minute_of_day >= 1438;
    // An offset change within the last five minutes also gives grace. The cast only keeps the
    // unused loop variable quiet.
    for (const std::int64_t c : zone_.changes(unix_now() - 300, unix_now())) (void)c, grace = true;
    if (!active_.empty() || !daemon_) unquiet_at_ = now;

    std::vector<std::string> wrong;
    // The table, slot by slot, from the interface's own memory.
    if (!grace) {
        const Expected want = expected_for(local);
        for (int slot = 0; slot < sim::EVENT_PLACES; ++slot) {
            const std::string d =
                DIFFERENCE(want[static_cast<std::size_t>(slot)], aux_.device().event(slot));
            if (!d.empty()) wrong.push_back("slot " + std::to_string(slot) + " " + d);
        }
    }
    // The interface's clock against local time.
    {
        const sim::ClockTime c = aux_.device().clock();
        const Millis device = ((c.day * 24LL + c.hour) * 60 + c.minute) * 60 + c.second;
        const std::int64_t days = local / 86400;
        // Day 0 of the epoch was a Thursday, which is 3 when Monday is 0, hence the + 3. For
        // 2027-03-20, day 20897, the remainder is 2 and the result 5, Saturday. The added 7 keeps
        // negative days in range.
        const int weekday = static_cast<int>(((days % 7) + 7 + 3) % 7);
        const std::int64_t truth = weekday * 86400LL + local % 86400;
        // The week is a circle too: Sunday 23:59:50 against Monday 00:00:10 differs by 604780 s
        // one way and 20 s the other.
        std::int64_t d = std::abs(device - truth) % (7 * 86400);
        d = std::min<std::int64_t>(d, 7 * 86400 - d);
        if (quiet() && !grace)
            s_.worst_clock_s = std::max(s_.worst_clock_s, static_cast<double>(d));
        if (d > 60 && !grace)
            wrong.push_back("the interface's clock is " + std::to_string(d) + " s off local time");
    }
    // The daemon's unit states against the modules, for the units whose change it could see.
    if (daemon_ && now - last_fire_ > 20'000 && in_flight_ == 0) {
        for (int i = 0; i < 256; ++i) {
            if (stale_[static_cast<std::size_t>(i)]) continue;
            const sim::Module& m =
                aux_.device().module(static_cast<char>('A' + i / 16), i % 16 + 1);
            const auto& st = daemon_->states().get(static_cast<HOUSECODE>(i / 16), i % 16 + 1);
            // A unit the daemon has no state for counts as off, which agrees with a module that
            // was not switched on.
            const bool on = st && st->level != serve::Level::OFF;
            if (on != m.on)
                wrong.push_back("unit " + std::string(1, static_cast<char>('A' + i / 16)) +
                                std::to_string(i % 16 + 1) + ": the daemon says " +
                                (on ? "on" : "off") + ", the module is " + (m.on ? "on" : "off"));
        }
    }
    // Every event due three minutes ago (outside faults) ran, in its minute.
    if (quiet() && now - unquiet_at_ > 8 * sim::MINUTE_MS && minute_of_day >= 6) {
        const Expected want = expected_for(local);
        const int weekday = static_cast<int>((((local / 86400) % 7) + 7 + 3) % 7);
        for (int slot = 0; slot < sim::EVENT_PLACES; ++slot) {
            const Expect& e = want[static_cast<std::size_t>(slot)];
            // Left out are slots with no single minute to wait for, random windows among them, and
            // events whose day bit is not today's.
            if (e.vacant || e.either || e.lo != e.hi || !(e.record.days & (1u << weekday)))
                continue;
            // Each event is looked at in one minute only. With tolerance 0, a 07:00 event is
            // looked for at 07:03, among fires up to 5 minutes old; with tolerance 2 at 07:05,
            // among those up to 9 minutes old.
            if (e.lo + e.tolerance + 3 != minute_of_day) continue;
            bool ran = false;
            for (const Millis at : fires_by_slot_[slot])
                ran = ran || (now - at <= (2LL * e.tolerance + 5) * sim::MINUTE_MS);
            if (!ran)
                wrong.push_back("slot " + std::to_string(slot) + " (line " +
                                std::to_string(e.line) + ") did not fire at its minute");
        }
    }

    const bool healthy = wrong.empty();
    if (!active_.empty()) return;
    if (!pending_heal_.empty()) {
        // One good check settles all the pending heals together, since it compares the whole state
        // and not one fault's part of it.
        if (healthy && !grace) { // a table not yet checked is not healed
            for (const auto& [w, since] : pending_heal_) {
                Window& win = s_.windows[static_cast<std::size_t>(w)];
                // An edit has two entries for the same window, so the longer time is kept and not
                // the last one.
                win.heal_ms = std::max(win.heal_ms.value_or(0), now - since);
                s_.heal_max_ms = std::max(s_.heal_max_ms, *win.heal_ms);
                note("healed after " + win.kind + " in " + std::to_string(*win.heal_ms / 1000) +
                     " s");
            }
            pending_heal_.clear();
        } else {
            for (const auto& [w, since] : pending_heal_) {
                const Window& win = s_.windows[static_cast<std::size_t>(w)];
                // In a grace minute nothing can be seen healed: the bound waits for its end.
                if (!grace && now - since > HEAL_BOUND_OF(win.kind)) {
                    diverge(win.kind + " not healed within " +
                            std::to_string(HEAL_BOUND_OF(win.kind) / 60000) +
                            " min: " + (wrong.empty() ? "still in a grace minute" : wrong.front()));
                    // Reported once and then given up, so the ordinary checks resume and name what
                    // is still wrong. The break is needed because clearing ends the range being
                    // walked.
                    pending_heal_.clear();
                    break;
                }
            }
        }
        // Healing counts as unquiet, so the search for missing fires starts its eight minutes only
        // after the heal.
        unquiet_at_ = now;
        return;
    }
    if (!healthy) {
        std::string all;
        // All that one check finds becomes a single divergence. A fault that lasts is reported
        // again at the next check.
        for (const std::string& w : wrong) all += (all.empty() ? "" : "; ") + w;
        diverge(all);
    }
}

void World::run() {
    // The interface as found: its clock right, its table empty, its memory kept.
    sim::DeviceMemory memory;
    memory.has_data = true;
    {
        const std::int64_t local = s_.start_unix + 60LL * zone_.offset_minutes(s_.start_unix);
        const int weekday = static_cast<int>((((local / 86400) % 7) + 7 + 3) % 7);
        // The device counts milliseconds from Monday 00:00 local time, so the start is turned into
        // a place in the week.
        memory.clock_ms = (weekday * 86400LL + local % 86400) * 1000;
    }
    aux_.device().load(memory);
    // The hook is set before the daemon starts, so commands from its first work on are already
    // counted.
    aux_.device().on_log([this](const std::string& line) { on_device_log(line); });
    host_.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
    host_.environment["XDG_CONFIG_HOME"] = "/nonexistent-config-home";
    // Code that sleeps on the fake host must move the simulated time instead. Pauses are in
    // seconds: 0.5 becomes 500 ms.
    host_.during_pause = [this] {
        aux_.let_time_pass(static_cast<Millis>(host_.pauses.back() * 1000));
    };
    file_text_ = o_.schedule;
    draw_faults();
    std::sort(actions_.begin(), actions_.end(),
              [](const Action& a, const Action& b) { return a.at < b.at; });
    // The start is a disruption of its own: the first apply heals it.
    s_.windows.insert(s_.windows.begin(), Window{"start", 0, 0, "", std::nullopt});
    // The "start" window now has index 0 and pushed the others back by one, so the actions must
    // follow. This has to happen before the first act().
    for (Action& a : actions_) ++a.window;
    // Pending from time 0, so the daemon has a bound to bring the empty table up to the schedule,
    // and the difference is no divergence until then.
    pending_heal_.emplace_back(0, 0);
    start_daemon();
    s_.rss_first_kb = rss_kb();

    // The extra millisecond lets an action that falls exactly on the last minute still be played:
    // minute 10 ends at 600001 ms.
    const Millis end = o_.until_minute ? *o_.until_minute * sim::MINUTE_MS + 1
                                       : static_cast<Millis>(o_.days) * sim::DAY_MS;
    Millis next_check = 30 * sim::SECOND_MS; // each minute, at its middle
    int idle = 0;
    while (aux_.now() < end) {
        // Actions due by now come before the check, so a check sees the fault that began at the
        // same moment.
        while (next_action_ < actions_.size() && actions_[next_action_].at <= aux_.now())
            act(actions_[next_action_++]);
        if (aux_.now() >= next_check) {
            check();
            next_check += sim::MINUTE_MS;
            if (next_check % sim::DAY_MS == 30 * sim::SECOND_MS) flat();
            // Back to the top, because an action may have come due at the same time and the end
            // must be tested again.
            continue;
        }
        // No step may pass the next check or the next action, so both happen close to their
        // planned time.
        Millis until = next_check - aux_.now();
        if (next_action_ < actions_.size())
            until = std::min(until, actions_[next_action_].at - aux_.now());
        until = std::max<Millis>(until, 0);
        const Millis before = aux_.now();
        if (daemon_) {
            const int due = daemon_->due_in_ms();
            // As the serve loop: a wait of at most its idle second, or less when work is due.
            Millis wait = std::min<Millis>(until, IDLE_MS);
            // A negative value means nothing is due and leaves the wait at the idle second.
            if (due >= 0) wait = std::min<Millis>(wait, due);
            const int listen = static_cast<int>(wait);
            daemon_->turn(listen);
            // Turns may take no simulated time, while the daemon works through what is ready.
            // After more than 20 such turns in a row the time is pushed on by at least 1 ms, or
            // the loop could stand still for good.
            if (aux_.now() == before) {
                if (++idle > 20) {
                    aux_.let_time_pass(std::max<Millis>(1, listen));
                    idle = 0;
                }
            } else {
                idle = 0;
            }
        } else {
            // With the daemon killed nobody polls, so time jumps straight to the next check or
            // action.
            aux_.let_time_pass(std::max<Millis>(1, until));
        }
    }
    if (daemon_) s_.clock_sets = daemon_->clock_sets();
    // A run too short for flat() has no last figure yet, so it is measured now.
    if (s_.rss_last_kb == 0) s_.rss_last_kb = rss_kb();
}

} // namespace

// False means only that the zone or the schedule could not be read, and the summary is then left
// as it was. Divergences do not change the result: the caller finds them in the summary.
bool RUN(const Options& options, Summary& summary, std::string& error) {
    Zone zone;
    if (!zone.load(options.zone, error)) return false;
    std::vector<Line> lines;
    if (!PARSE(options.schedule, lines, error)) {
        error = options.schedule_file + ": " + error;
        return false;
    }
    summary = Summary{};
    summary.days = options.days;
    summary.seed = options.seed;
    // The run begins at local midnight of the start day: 2027-03-20 in Berlin is 23:00 UTC on the
    // 19th.
    summary.start_unix = zone.unix_of_local(
        std::chrono::sys_days(options.start).time_since_epoch().count() * 86400LL);
    World world(options, summary, zone, std::move(lines));
    world.run();
    return true;
}

} // namespace halvo::soak
