/*
 * Runs one command from the tool's table against a simulated device and prints what crossed the
 * line as JSON. run_cp290 loads the device's memory, hooks its log to tally commands by number and
 * puts a byte counter in front of it; BenchHost hands that counter over when the command opens a
 * device. The totals are read once the command has returned, and the delay is worked out from the
 * tally, not timed.
 */
#include "bench_cp290.h"

#include "bench_events.h"

#include "support/fakes.h"
#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace halvo::bench {

namespace {

// The process around the command: a fixed clock, no waits, no files, no terminal.
struct BenchHost : tool::Host {
    // Borrowed from run_cp290, which must set it before the command starts because open_device
    // dereferences it.
    AuxDevice* device = nullptr;
    test::MemoryFiles memory_files;
    // Must agree with unix_seconds and the zero offset below, and with the Monday 12:00 that
    // bench_memory sets on the device.
    tool::LocalTime now() override { return {2026, 12, 21, MON, 12, 0, 0}; }
    std::int64_t unix_seconds() override { return 1'797'854'400; } // 2026-12-21 12:00 UTC
    int utc_offset_minutes(std::int64_t) override { return 0; }
    bool stop_requested() override { return true; }
    void pause(double) override {}
    bool progress_wanted() override { return false; }
    tool::ConfigFile read_config(const std::string&) override { return {}; } // none here
    bool read_file(const std::string&, std::string&, std::string& reason, bool) override {
        reason = "No such file or directory"; // none here
        return false;
    }
    const char* env(const char*) override { return nullptr; }
    AuxDevice& open_device(const tool::DeviceChoice&) override {
        std::string error;
        if (!device->open("AUX", error)) throw tool::ToolError(tool::EXIT_DEVICE, error);
        return *device;
    }
    EventFiles& files() override { return memory_files; }
};

} // namespace

int run_cp290(int argc, char** argv) {
    if (argc < 4 || std::string(argv[2]) != "--events") {
        std::fputs("usage: halvo_bench cp290 --events N COMMAND...\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const long events = std::strtol(argv[3], &end, 10);
    // "12x" stops at the x and is refused, as is text without digits. The upper bound lets
    // bench_memory give each event a place of its own.
    if (end == argv[3] || *end != '\0' || events < 0 || events > sim::EVENT_PLACES) {
        std::fprintf(stderr, "halvo_bench: not a number of events: %s\n", argv[3]);
        return 2;
    }
    sim::SimulatedAux device(sim::Cp290Options{.paced = true});
    device.device().load(bench_memory(static_cast<int>(events)));
    int commands[8] = {};
    device.device().on_log([&](const std::string& line) {
        // In "command 7: ..." the digit is at index 8 and the colon at 9; the size test comes
        // first to keep both in range.
        if (line.size() > 10 && line.compare(0, 8, "command ") == 0 && line[9] == ':') {
            const int n = line[8] - '0';
            if (n >= 0 && n < 8) ++commands[n];
        }
    });
    test::CountingAux aux{device};
    BenchHost host;
    host.device = &aux;
    // A device is named so the command does not look for one; the host opens the simulator.
    std::vector<std::string> args = {"--device", "/dev/null"}; // no environment: no config file
    for (int i = 4; i < argc; ++i) args.emplace_back(argv[i]);
    std::ostringstream out;
    std::ostringstream err;
    const int code = tool::RUN_CP290(args, {tool::TOOL_COMMANDS()}, host, out, err);
    if (code != 0) std::fprintf(stderr, "%s", err.str().c_str());
    const sim::Cp290Options& o = device.device().options();
    // Two commands 1 and one command 7 give 2 * power_line_ms + self_test_delay_ms.
    const long long delay_ms = commands[1] * o.power_line_ms + commands[7] * o.self_test_delay_ms;
    std::string list;
    for (int n = 0; n < 8; ++n) list += (n ? ", " : "") + std::to_string(commands[n]);
    std::printf("{\"exit\": %d, \"bytes_out\": %zu, \"bytes_in\": %zu, \"delay_ms\": %lld, "
                "\"commands\": [%s], \"output_bytes\": %zu}\n",
                code, aux.written, aux.read_bytes, delay_ms, list.c_str(), out.str().size());
    // The command's own exit code travels in the JSON, so a failed command still returns 0 here.
    return 0;
}

} // namespace halvo::bench
