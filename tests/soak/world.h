// The soak: the daemon's real parts (serve::Daemon with its keeper: the kept interface, the
// clock, the daily check, the kept schedule, the unit states; the real cp290 command handlers for
// the clients' commands) against the simulated CP-290's real code, joined by the in-process
// line paced at 600 baud, on one virtual clock that both read. A month of faults drawn from the
// seed; every simulated minute the interface's own memory is held to the soak's own resolution
// of the schedule (expected.h), its clock to local time (zone.h), and every timer event that ran
// to the minute it was due.
#pragma once

#include "soak/expected.h"
#include "soak/zone.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvo::soak {

// The longest a fault may take to heal after its end (and a schedule edit after its start too),
// seen at the minute's check. A power cut (status 0, the clock at Monday 00:00) is found by the
// keeper's hourly clock check at the latest, the clock set in the next minute's first half and
// the schedule applied to the emptied table after it: an hour and 3 minutes, and the next fault
// drawn no sooner. A step of the host's clock (on or back, up to 5 minutes) is seen by the keeper
// at its next look, the clock checked in the next half minute and set in the one after it. Every
// other fault is mended at the next exchange or the line's next open (retried every 5 s).
inline constexpr std::int64_t HEAL_BOUND_HOURLY_MS = 63 * 60 * 1000;
inline constexpr std::int64_t HEAL_BOUND_MS = 3 * 60 * 1000;
// The bound for a fault of `kind`.
inline std::int64_t HEAL_BOUND_OF(const std::string& kind) {
    return kind == "power" ? HEAL_BOUND_HOURLY_MS : HEAL_BOUND_MS;
}

inline const std::vector<std::string> FAULT_KINDS = {
    "unplug", "power",     "noise", "damage",  "drift",    "kill", "hostclock",
    "edit",   "editerror", "full",  "command", "setclock", "apply"};

struct Options {
    int days = 31;
    std::uint64_t seed = 7;
    std::chrono::year_month_day start{std::chrono::year(2027), std::chrono::month(3),
                                      std::chrono::day(20)};
    std::string zone = "Europe/Berlin";
    Location place{52.52, 13.40};
    std::string schedule_file = "schedule.txt"; // as the daemon's log names it
    std::string schedule;                       // its text
    std::set<std::string> faults;               // kinds drawn
    std::optional<std::int64_t> until_minute;   // stop there (a replay)
};

struct Window {
    std::string kind;
    std::int64_t from_ms = 0, to_ms = 0; // virtual ms since the start
    std::string detail;
    std::optional<std::int64_t> heal_ms; // measured
};

struct Fired {
    std::int64_t at_ms = 0;
    int slot = 0;
    sim::EventRecord record;
};

struct Divergence {
    std::int64_t minute = 0; // since the start
    std::string what;
};

struct Summary {
    int days = 0;
    std::uint64_t seed = 0;
    std::int64_t start_unix = 0;
    double drift_s_per_day = 0;
    std::vector<Window> windows;
    std::vector<Fired> fired;
    std::vector<Divergence> divergences;
    std::deque<std::string> timeline;        // the last events, for a divergence
    std::vector<std::string> first_timeline; // the timeline at the first divergence
    std::int64_t heal_max_ms = 0;
    int commands = 0, commands_ok = 0;
    int states_missed = 0; // unit changes the daemon could not see (during a fault)
    long rss_first_kb = 0, rss_last_kb = 0;
    int clock_sets = 0;
    double worst_clock_s = 0;
    std::map<std::string, int> kinds() const;
};

// Runs the soak; false with the reason in `error` when it cannot start (a zone, a schedule).
bool RUN(const Options& options, Summary& summary, std::string& error);

// Local time text at the zone's offset: 2027-03-28T06:45:00+02:00.
std::string LOCAL_TEXT(const Zone& zone, std::int64_t unix);

} // namespace halvo::soak
