// Times `schedule check`'s own work in-process: parse a schedule file and resolve it for one date
// at one place, RUNS times, and prints {"runs","median_us","min_us","max_us","events"}. With a
// ZONE (a TZ value) each offset from UTC is worked out in that zone as the daemon works it out
// for a client in another zone than its own (TZ switched for each computation); without, a fixed
// offset.
//
//     halvo_schedule_bench FILE RUNS [ZONE]
#include "platform/posix/process/tool_process.h"
#include "tool/schedule/resolve.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace halvo::schedule;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: halvo_schedule_bench FILE RUNS [ZONE]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const int runs = std::atoi(argv[2]);
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const halvo::posix::TimeZone zone{argc == 4, argc == 4 ? argv[3] : ""};
    const When when{
        *DATE_OF("2025-06-21"), Location{52.37, 4.89}, [&zone](std::int64_t unix_seconds) {
            return zone.set ? halvo::posix::LOCAL_TIME_AT(unix_seconds, zone).utc_offset_minutes
                            : 120;
        }};
    std::vector<double> times;
    std::size_t events = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const Parsed parsed = PARSE_SCHEDULE(text, {});
        const Resolution r = RESOLVE_SCHEDULE(parsed.schedule, when);
        const auto end = std::chrono::steady_clock::now();
        if (!parsed.ok() || !r.ok()) {
            std::fprintf(stderr, "%s does not check\n", argv[1]);
            return 1;
        }
        events = r.events.size();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (times.empty()) return 2;
    std::sort(times.begin(), times.end());
    std::printf("{\"runs\":%d,\"median_us\":%.3f,\"min_us\":%.3f,\"max_us\":%.3f,\"events\":%zu}\n",
                runs, times[times.size() / 2], times.front(), times.back(), events);
    return 0;
}
