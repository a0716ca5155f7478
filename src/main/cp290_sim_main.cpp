// cp290-sim: the simulated CP-290 on a pseudo-terminal, for trying HALVO (or any CP-290
// software) without the hardware. Prints the device path first, then one timestamped line per
// command and power-line action, until SIGINT or SIGTERM; the memory is saved on the way out.
#include "platform/posix/process/cleanup.h"
#include "platform/posix/sim_host/sim_control.h"
#include "platform/posix/sim_host/sim_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char* USAGE =
    "usage: cp290-sim [--link PATH] [--state FILE] [--speed 600|max] [--self-test SECONDS]\n"
    "                 [--control FIFO] [--battery]\n"
    "\n"
    "Serves a simulated X-10 CP-290 on a pseudo-terminal and prints the terminal's path.\n"
    "  --link PATH          also make a symbolic link to the device at PATH\n"
    "  --state FILE         keep the device's memory (events, housecode, clock, modules) in\n"
    "                       FILE across runs; without it the device starts fresh each time\n"
    "  --speed 600|max      600 baud as the real line (default), or unpaced\n"
    "  --self-test SECONDS  how long the self-test takes before it answers (default 12)\n"
    "  --control FIFO       read control lines from FIFO (made, mode 0600, if missing), one\n"
    "                       a line: front-panel keys (press A3 on, press B1-4 off,\n"
    "                       press C2 dim 7), the mains (power off, power on), the clock\n"
    "                       moved (clock +10m, clock -90s) and line noise (noise 5s)\n"
    "  --battery            the device's battery is good: a power cut keeps its memory\n"
    "                       (without it, power on finds the memory lost, status 0)\n"
    "Ends on SIGINT (Ctrl-C) or SIGTERM, with its memory saved.\n";

// Carries the simulator's log to standard output, the stream that also takes the device path.
// Writing by length rather than as a C string lets a zero byte through.
struct StandardOutput : halvo::TextOutput {
    void put(std::string_view bytes) override {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    void flush() override { std::fflush(stdout); }
};

// Returns the exit status 2, so that main can report and leave in one statement. The text goes to
// stderr because a script reads the device path from stdout.
int bad_usage(const std::string& why) {
    std::fprintf(stderr, "cp290-sim: %s\n%s", why.c_str(), USAGE);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Declared ahead of the host and the control, which are handed its address, so it is destroyed
    // after both.
    StandardOutput out;
    halvo::posix::SimHostOptions options;
    std::string control_path;
    options.log = &out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--battery") {
            options.battery = true;
            continue;
        }
        // Rejecting unknown names before looking for a value reports a mistyped last option as
        // unknown, not as lacking a value. It also leaves --self-test as the one name that can
        // reach the final else below.
        if (arg != "--link" && arg != "--state" && arg != "--speed" && arg != "--self-test" &&
            arg != "--control")
            return bad_usage("unknown option " + arg);
        if (i + 1 >= argc) return bad_usage(arg + " needs a value");
        // Takes the next argument whatever it looks like: `--link --battery` makes "--battery" the
        // link path.
        const std::string value = argv[++i];
        if (arg == "--link") {
            options.link_path = value;
        } else if (arg == "--control") {
            control_path = value;
        } else if (arg == "--state") {
            options.state_file = value;
        } else if (arg == "--speed") {
            if (value != "600" && value != "max") return bad_usage("--speed is 600 or max");
            options.paced = value == "600";
        } else {
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            // An empty value needs its own test, since strtod then stops at once on the
            // terminating zero, as after a good number. "12x" stops at the x. The range is written
            // negated so that "nan", which fails every comparison, is refused too.
            if (value.empty() || *end != '\0' || !(seconds >= 0 && seconds <= 3600))
                return bad_usage("--self-test takes 0 to 3600 seconds");
            // Fractions count down to the millisecond: 1.5 gives 1500. The limit of 3600 gives
            // 3600000, which fits even a 32-bit long.
            options.self_test_delay_ms = static_cast<long>(seconds * 1000);
        }
    }

    // The signals wait for the wait below, and the memory is saved by an ordinary stop, not
    // inside a handler.
    halvo::posix::block_end_signals();

    halvo::posix::SimHost host;
    std::string error;
    if (!host.start(options, error)) {
        std::fprintf(stderr, "cp290-sim: %s\n", error.c_str());
        return 1;
    }
    halvo::posix::SimControl control;
    if (!control_path.empty() && !control.start(control_path, host, &out, error)) {
        std::fprintf(stderr, "cp290-sim: %s\n", error.c_str());
        return 1;
    }
    // The path alone on the first line, for scripts: `read DEVICE < <(cp290-sim)`.
    std::printf("%s\n", host.device_path().c_str());
    // Stdout into a pipe is buffered in full, so without this a script would wait for the path
    // while the process sleeps below.
    std::fflush(stdout);

    halvo::posix::wait_for_end_signal();
    // Stopped before the host it was started with; reached even when no --control was given.
    control.stop();
    host.stop();
    return 0;
}
