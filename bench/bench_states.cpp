/*
 * Counts how often the daemon saves its states over simulated hours, once with reports that change
 * a unit and once with repeats. Each pass builds its own device, clock and daemon, presses a key
 * as each simulated minute begins, and turns the daemon until that minute is over. The save hook
 * only counts, and its total is noted before the stop so that saves made by stopping are told
 * apart.
 */
#include "bench_states.h"

#include "serve/sim_clock.h"
#include "support/simulated_aux.h"
#include "tool/serve/daemon.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace halvo::bench {

namespace {

struct Count {
    long reports = 0;
    long writes = 0;         // while the daemon ran
    long writes_at_stop = 0; // by the stop
};

// `hours` of a report a minute: A1 on, then off, then on (each a change) when `changing`, else
// A1 on each time (the first is the only change).
Count one_report_a_minute(int hours, bool changing) {
    sim::SimulatedAux aux{sim::Cp290Options{.paced = true}};
    test::SimClock clock{aux};
    serve::DaemonOptions options;
    options.verify_at = std::nullopt; // the daily check's upload is no part of this
    const serve::Executor none = [](const std::vector<std::string>&, const serve::LineFor&) {
        return serve::Outcome{};
    };
    serve::Daemon daemon(
        aux, clock, none, [](const std::string&) {}, options);
    long writes = 0;
    // Set before start so that a save made while starting would count too; returning true reports
    // success though nothing is stored.
    daemon.on_save([&writes](const std::string&, std::string&) {
        ++writes;
        return true;
    });
    daemon.start();
    const sim::Millis start = aux.now();
    for (int minute = 0; minute < hours * 60; ++minute) {
        std::string error;
        const char* key = changing && minute % 2 == 1 ? "press A1 off" : "press A1 on";
        aux.device().press(*sim::parse_press(key, error));
        // Measured from the common start, so a turn that runs past one minute's end does not push
        // the later ones back: minute 0 ends at 60'000 ms, minute 59 at 3'600'000.
        const sim::Millis end = start + static_cast<sim::Millis>(minute + 1) * 60'000;
        while (aux.now() < end) {
            const sim::Millis before = aux.now();
            // At most a second per turn, and less near the end: with 300 ms left the turn gets
            // 300.
            const auto left = static_cast<int>(std::min<sim::Millis>(end - before, 1000));
            daemon.turn(left);
            // Without this step a turn that leaves the clock where it was would repeat forever.
            if (aux.now() == before) aux.let_time_pass(left); // nothing came: the wait's time
        }
    }
    Count count;
    count.reports = static_cast<long>(daemon.reports());
    count.writes = writes;
    daemon.stop();
    // The hook goes on counting during stop: 5 before and 6 after make 1.
    count.writes_at_stop = writes - count.writes;
    return count;
}

} // namespace

int run_states(int argc, char** argv) {
    int hours = 1;
    if (argc == 4 && std::string(argv[2]) == "--hours") {
        char* end = nullptr;
        hours = static_cast<int>(std::strtol(argv[3], &end, 10));
        // Valid hours start at 1, so 0 can stand for bad input and lead to the usage text below.
        if (end == argv[3] || *end != '\0' || hours < 1 || hours > 24 * 7) hours = 0;
    } else if (argc != 2) {
        hours = 0;
    }
    if (hours == 0) {
        std::fputs("usage: halvo_bench states [--hours H]\n", stderr);
        return 2;
    }
    const Count changing = one_report_a_minute(hours, true);
    const Count same = one_report_a_minute(hours, false);
    std::printf("{\"hours\": %d, \"reports\": %ld, \"writes\": %ld, \"writes_at_stop\": %ld, "
                "\"same_reports\": %ld, \"same_writes\": %ld, \"same_writes_at_stop\": %ld}\n",
                hours, changing.reports, changing.writes, changing.writes_at_stop, same.reports,
                same.writes, same.writes_at_stop);
    return 0;
}

} // namespace halvo::bench
