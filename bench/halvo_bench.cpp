// The benchmarks' own tool: prepares the simulated CP-290's state and the event files the paced
// sessions start from, and runs the program in-process on the simulated CP-290 to measure what
// the line cannot: the time to the first menu, the instructions of a whole session, and the
// exact bytes and device time of a scripted session (the wire-time bound of the paced runs).
//
//   halvo_bench state EVENTS FILE         the simulator's state file with EVENTS events
//   halvo_bench x10 EVENTS FILE           an event file with the same events
//   halvo_bench run --events N --script FILE [--dir DIR] [--paced]
//   halvo_bench first-menu --events N [--runs R]
//   halvo_bench cp290 --events N COMMAND...   one cp290 command's bytes and device delays
//   halvo_bench states [--hours H]        the daemon's states file writes at a report a minute
//
// `run` and `first-menu` print one JSON object on standard output.

#include "bench_cp290.h"
#include "bench_events.h"
#include "bench_script.h"
#include "bench_states.h"

#include "context/context.h"
#include "shell/halvo.h"
#include "support/fakes.h"
#include "support/simulated_aux.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace halvo::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int events = 0;
    std::string script;
    std::string directory;
    bool paced = false;
    int runs = 1000;
};

int usage() {
    std::fputs("usage: halvo_bench state EVENTS FILE\n"
               "       halvo_bench x10 EVENTS FILE\n"
               "       halvo_bench run --events N --script FILE [--dir DIR] [--paced]\n"
               "       halvo_bench first-menu --events N [--runs R]\n"
               "       halvo_bench cp290 --events N COMMAND...\n"
               "       halvo_bench states [--hours H]\n",
               stderr);
    return 2;
}

bool parse_count(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--paced") {
            o.paced = true;
        } else if (arg == "--events" && has_value) {
            if (!parse_count(argv[++i], 0, sim::EVENT_PLACES, o.events)) return false;
        } else if (arg == "--runs" && has_value) {
            if (!parse_count(argv[++i], 1, 1'000'000, o.runs)) return false;
        } else if (arg == "--script" && has_value) {
            o.script = argv[++i];
        } else if (arg == "--dir" && has_value) {
            o.directory = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

bool write_file(const std::string& path, const void* bytes, std::size_t count) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes, 1, count, file) == count;
    return std::fclose(file) == 0 && ok;
}

int write_state(int count, const std::string& path) {
    // Saved "now", so the simulator does not move the clock on when it loads the file.
    const std::string text =
        sim::serialize_memory(bench_memory(count), static_cast<std::int64_t>(std::time(nullptr)));
    if (!write_file(path, text.data(), text.size())) {
        std::fprintf(stderr, "halvo_bench: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

int write_event_file(int count, const std::string& path) {
    const std::vector<std::uint8_t> bytes = bench_event_file(count);
    if (!write_file(path, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "halvo_bench: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

// One program run on the in-process device, its ports alive for the whole run.
struct Run {
    test::CountingOutput console;
    test::CountingOutput errors;
    test::ScriptedKeyboard keyboard;
    sim::SimulatedAux device;
    test::CountingAux aux{device};
    test::CountingPrinter printer;
    test::MemoryFiles files;
    test::FakePause pause;

    int commands[8] = {}; // commands the device took, by number

    Run(int events, bool paced) : device(sim::Cp290Options{.paced = paced}) {
        device.device().load(bench_memory(events));
        device.device().on_log([this](const std::string& line) {
            // "command N: ..." once for every command the device has taken.
            if (line.size() > 10 && line.compare(0, 8, "command ") == 0 && line[9] == ':') {
                const int n = line[8] - '0';
                if (n >= 0 && n < 8) ++commands[n];
            }
        });
    }
    Ports ports() {
        Ports p;
        p.console = &console;
        p.errors = &errors;
        p.keyboard = &keyboard;
        p.aux = &aux;
        p.printer = &printer;
        p.files = &files;
        p.pause = &pause;
        return p;
    }
};

int defined_places(const sim::Cp290& device) {
    int used = 0;
    for (int n = 0; n < sim::EVENT_PLACES; ++n)
        if (!device.event(n).vacant()) ++used;
    return used;
}

int run_script(const Options& o) {
    Run run(o.events, o.paced);
    if (!read_script(o.script, run.keyboard.lines)) {
        std::fprintf(stderr, "halvo_bench: cannot read %s\n", o.script.c_str());
        return 1;
    }
    run.files.directory = o.directory;
    const std::size_t lines = run.keyboard.lines.size();
    Context ctx = MAKE_CONTEXT(run.ports());
    const Clock::time_point start = Clock::now();
    const int code = HALVO(ctx);
    const double wall_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    // The device's own waits: the power-line transmission of each direct command and the
    // self-test's run.
    const sim::Cp290Options& device = run.device.device().options();
    const long long delay_ms =
        run.commands[1] * device.power_line_ms + run.commands[7] * device.self_test_delay_ms;
    std::string commands;
    for (int n = 0; n < 8; ++n) {
        if (!commands.empty()) commands += ", ";
        commands += std::to_string(run.commands[n]);
    }
    std::printf("{\"exit\": %d, \"bytes_out\": %zu, \"bytes_in\": %zu, \"device_ms\": %lld, "
                "\"events_after\": %d, \"lines_used\": %zu, \"lines\": %zu, \"screen_bytes\": %zu, "
                "\"delay_ms\": %lld, \"commands\": [%s], \"wall_us\": %.1f}\n",
                code, run.aux.written, run.aux.read_bytes, static_cast<long long>(run.device.now()),
                defined_places(run.device.device()), static_cast<std::size_t>(run.keyboard.reads),
                lines, run.console.bytes, delay_ms, commands.c_str(), wall_us);
    return 0;
}

// From the program's start to its first keyboard read: the first menu is on the screen then.
int first_menu(const Options& o) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(o.runs));
    int code = 0;
    for (int i = 0; i < o.runs + 1; ++i) {
        Run run(o.events, false);
        Clock::time_point shown{};
        run.keyboard.on_read = [&](int) {
            shown = Clock::now();
            return false;
        };
        const Clock::time_point start = Clock::now();
        Context ctx = MAKE_CONTEXT(run.ports());
        code = HALVO(ctx);
        if (shown == Clock::time_point{}) {
            std::fprintf(stderr, "halvo_bench: the program ended before its first menu\n");
            return 1;
        }
        // The first run only warms the caches.
        if (i > 0)
            samples.push_back(std::chrono::duration<double, std::micro>(shown - start).count());
    }
    std::sort(samples.begin(), samples.end());
    double total = 0;
    for (double s : samples) total += s;
    std::printf("{\"exit\": %d, \"runs\": %zu, \"min_us\": %.2f, \"median_us\": %.2f, "
                "\"mean_us\": %.2f, \"max_us\": %.2f}\n",
                code, samples.size(), samples.front(), samples[samples.size() / 2],
                total / static_cast<double>(samples.size()), samples.back());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string what = argv[1];
    int count = 0;
    if (what == "state" || what == "x10") {
        if (argc != 4 || !parse_count(argv[2], 0, sim::EVENT_PLACES, count)) return usage();
        return what == "state" ? write_state(count, argv[3]) : write_event_file(count, argv[3]);
    }
    if (what == "cp290") return run_cp290(argc, argv);
    if (what == "states") return run_states(argc, argv);
    Options o;
    if (!parse_options(argc, argv, o)) return usage();
    if (what == "run" && !o.script.empty()) return run_script(o);
    if (what == "first-menu") return first_menu(o);
    return usage();
}

} // namespace halvo::bench

int main(int argc, char** argv) {
    return halvo::bench::main(argc, argv);
}
