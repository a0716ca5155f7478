// cp290-soak: a month of the daemon keeping a simulated CP-290, on virtual time, with faults
// drawn from a seed (world.h). The last line: "31 days, N faults, M divergences, heal max Xs";
// exit 0 only without a divergence.
#include "soak/memory_check.h"
#include "soak/report.h"
#include "soak/world.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace halvo::soak;

namespace {

// Fails only when the file cannot be opened; an empty file gives an empty text and true.
bool read_file(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path);
    if (!in) return error = "cannot read " + path, false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

} // namespace

// Options are checked first, then either one memory check or a whole run follows. Exit 2 means bad
// options or work that could not be done, and 1 is kept for a run that diverged, so a caller can
// tell the two apart.
int main(int argc, char** argv) {
    CLI::App app{"cp290-soak: a month of cp290 serve against the simulated CP-290"};
    Options o;
    std::string start = "2027-03-20", location = "52.52,13.40", schedule, faults = "all";
    std::string fired_log, report, json;
    std::optional<std::uint64_t> replay;
    std::optional<std::int64_t> until;
    std::string check_memory;
    std::optional<std::int64_t> at;
    app.add_option("--days", o.days, "days to run")->check(CLI::Range(1, 366));
    app.add_option("--seed", o.seed, "the seed the faults are drawn from");
    app.add_option("--start", start, "the local date the run starts at (its midnight)");
    app.add_option("--zone", o.zone, "the host's time zone");
    app.add_option("--location", location, "LAT,LON for sun times");
    app.add_option("--schedule", schedule, "the schedule file")->required();
    app.add_option("--faults", faults,
                   "all, none, or kinds: unplug,power,noise,damage,drift,"
                   "kill,hostclock,edit,editerror,full,command,setclock,apply");
    app.add_option("--fired-log", fired_log, "JSON lines of every event run and every fault");
    app.add_option("--report", report, "an SVG picture of the month");
    app.add_option("--json", json, "the summary as JSON");
    app.add_option("--replay", replay, "the seed of a run to reproduce");
    app.add_option("--until", until, "with --replay: the minute to stop at");
    app.add_option("--check-memory", check_memory,
                   "no soak: a cp290-sim state file held to the schedule now (one JSON line)");
    app.add_option("--at", at, "with --check-memory: the instant (seconds since 1970; now)");
    // Returns from main here on a parse error, and also after --help.
    CLI11_PARSE(app, argc, argv);

    // --replay wins over --seed when both are given.
    if (replay) o.seed = *replay;
    if (until && !replay) {
        std::cerr << "cp290-soak: --until goes with --replay\n";
        return 2;
    }
    // Stays empty without --until.
    o.until_minute = until;
    {
        int y = 0;
        unsigned m = 0, d = 0;
        // The scan checks only the shape, so the calendar check is needed as well: 2027-02-30
        // yields three numbers but is no date.
        if (std::sscanf(start.c_str(), "%d-%u-%u", &y, &m, &d) != 3 ||
            !std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m),
                                         std::chrono::day(d))
                 .ok()) {
            std::cerr << "cp290-soak: --start " << start << ": not a date YYYY-MM-DD\n";
            return 2;
        }
        o.start = {std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    }
    // Both numbers must be read, and the limits themselves are allowed, so 90,180 passes.
    if (std::sscanf(location.c_str(), "%lf,%lf", &o.place.latitude, &o.place.longitude) != 2 ||
        o.place.latitude < -90 || o.place.latitude > 90 || o.place.longitude < -180 ||
        o.place.longitude > 180) {
        std::cerr << "cp290-soak: --location " << location << ": not LAT,LON in degrees\n";
        return 2;
    }
    // "all" and "none" count only as the whole value; otherwise each part between commas must be a
    // known kind, and the first unknown one ends the program. "none" leaves the set empty.
    if (faults == "all") {
        o.faults.insert(FAULT_KINDS.begin(), FAULT_KINDS.end());
    } else if (faults != "none") {
        std::stringstream parts(faults);
        for (std::string k; std::getline(parts, k, ',');) {
            if (std::find(FAULT_KINDS.begin(), FAULT_KINDS.end(), k) == FAULT_KINDS.end()) {
                std::cerr << "cp290-soak: --faults: no fault '" << k << "'\n";
                return 2;
            }
            o.faults.insert(k);
        }
    }
    std::string error;
    o.schedule_file = schedule;
    // Read ahead of both modes, since the memory check resolves the same schedule text that a run
    // is given.
    if (!read_file(schedule, o.schedule, error)) {
        std::cerr << "cp290-soak: " << error << "\n";
        return 2;
    }
    // This mode ends here without a run. It exits 0 even when the record lists differing slots or
    // a clock that is off, so the caller has to read the JSON line for the verdict.
    if (!check_memory.empty()) {
        Zone zone;
        std::vector<Line> lines;
        std::string text;
        nlohmann::json record;
        // The order matters: the zone and the lines must be filled before CHECK_MEMORY uses them.
        // The chain stops at the first failure, so the error printed is that step's. Without --at
        // the present time is used.
        if (!zone.load(o.zone, error) || !PARSE(o.schedule, lines, error) ||
            !read_file(check_memory, text, error) ||
            !CHECK_MEMORY(text, lines, o.place, zone, at.value_or(std::time(nullptr)), record,
                          error)) {
            std::cerr << "cp290-soak: " << error << "\n";
            return 2;
        }
        std::cout << record.dump() << "\n";
        return 0;
    }
    Summary s;
    // False here means the run could not be carried out; divergences are not an error at this
    // point and are reported from the summary below.
    if (!RUN(o, s, error)) {
        std::cerr << "cp290-soak: " << error << "\n";
        return 2;
    }
    Zone zone;
    zone.load(o.zone, error);

    // The files are written before the verdict is printed, so a run that diverged still leaves its
    // log, picture and summary. A file that cannot be written ends the program with 2, and then no
    // verdict appears.
    if (!fired_log.empty() && !WRITE_FIRED_LOG(fired_log, s, zone, error)) {
        std::cerr << "cp290-soak: " << error << "\n";
        return 2;
    }
    if (!report.empty() && !WRITE_REPORT(report, s, zone, error)) {
        std::cerr << "cp290-soak: " << error << "\n";
        return 2;
    }
    if (!json.empty() && !WRITE_SUMMARY(json, s, error)) {
        std::cerr << "cp290-soak: " << error << "\n";
        return 2;
    }
    // The "start" kind is left out of the total but still shows in the list printed below: start
    // 1, kill 2 and edit 1 make 3 faults.
    int faults_n = 0;
    for (const auto& [k, n] : s.kinds())
        if (k != "start") faults_n += n;
    // The first divergence is given in full, with the options that reproduce it and the events
    // that led up to it, as later ones may only follow from it. At most 19 more get a line each;
    // the total in the last line counts them all.
    if (!s.divergences.empty()) {
        const Divergence& d = s.divergences.front();
        std::cout << "divergence: seed " << s.seed << ", minute " << d.minute << ": " << d.what
                  << "\n(--replay " << s.seed << " --until " << d.minute
                  << " reproduces it)\nthe last events before it:\n";
        for (const std::string& line : s.first_timeline) std::cout << "  " << line << "\n";
        for (std::size_t i = 1; i < s.divergences.size() && i < 20; ++i)
            std::cout << "divergence at minute " << s.divergences[i].minute << ": "
                      << s.divergences[i].what << "\n";
    }
    // Shown with or without a divergence, so a replay can be stopped at any minute to see what led
    // up to it.
    if (until) {
        std::cout << "at minute " << *until << ", the last events:\n";
        for (const std::string& line : s.timeline) std::cout << "  " << line << "\n";
    }
    std::cout << "faults:";
    for (const auto& [k, n] : s.kinds()) std::cout << " " << k << " " << n;
    std::cout << "; drift " << s.drift_s_per_day << " s/day; fired " << s.fired.size()
              << "; commands " << s.commands_ok << "/" << s.commands << " ok; clock sets "
              << s.clock_sets << "; worst clock " << s.worst_clock_s << " s; unit changes unseen "
              << s.states_missed << "; rss " << s.rss_first_kb << " -> " << s.rss_last_kb
              << " kB\n";
    // Heal time is cut to whole seconds, so 2999 ms prints as 2s.
    std::cout << s.days << " days, " << faults_n << " faults, " << s.divergences.size()
              << " divergences, heal max " << s.heal_max_ms / 1000 << "s\n";
    return s.divergences.empty() ? 0 : 1;
}
