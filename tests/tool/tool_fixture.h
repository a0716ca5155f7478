// cp290 run in-process on a fake host: the device is any AuxDevice (the in-process simulated
// CP-290 unless the test gives another), the clock a fixed local time, the pauses counted, the
// environment a map, the files in memory. Nothing waits on real time.
#pragma once

#include "support/fakes.h"
#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace halvo::tool::test {

struct FakeHost : Host {
    AuxDevice* device = nullptr;
    LocalTime time{2026, 12, 22, TUE, 16, 34, 53};
    int stop_after = 1; // stop_requested() turns true on this call (from 1)
    int stop_calls = 0;
    std::vector<double> pauses;
    std::function<void()> during_pause;
    std::map<std::string, std::string> environment;
    halvo::test::MemoryFiles memory_files;
    int opens = 0;
    DeviceChoice chosen;
    bool terminal = false;      // standard error a terminal: progress wanted
    std::string secret_problem; // what the host's check says of a file with a password

    int utc_offset = 0; // minutes local time is ahead of UTC
    LocalTime now() override { return time; }
    std::int64_t unix_seconds() override {
        using namespace std::chrono;
        const sys_days day{
            year_month_day{year(time.year), month(static_cast<unsigned>(time.month)),
                           std::chrono::day(static_cast<unsigned>(time.day_of_month))}};
        return day.time_since_epoch().count() * 86400LL + time.hour * 3600 + time.minute * 60 +
               time.second - utc_offset * 60;
    }
    int utc_offset_minutes(std::int64_t) override { return utc_offset; }
    bool stop_requested() override { return ++stop_calls >= stop_after; }
    void pause(double seconds) override {
        pauses.push_back(seconds);
        if (during_pause) during_pause();
    }
    bool progress_wanted() override { return terminal; }
    // The file on the disk, judged as `secret_problem` says.
    ConfigFile read_config(const std::string& path) override {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::ostringstream text;
        text << in.rdbuf();
        return {ConfigFile::State::READ, text.str(), "", secret_problem};
    }
    // The file in memory, else on the disk.
    bool read_file(const std::string& path, std::string& text, std::string& reason, bool) override {
        halvo::test::Bytes bytes;
        if (const auto found = memory_files.files.find(path); found != memory_files.files.end())
            bytes = found->second;
        else if (!halvo::test::read_disk_file(path, bytes)) {
            reason = "No such file or directory";
            return false;
        }
        text.assign(bytes.begin(), bytes.end());
        return true;
    }
    const char* env(const char* name) override {
        const auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    }
    AuxDevice& open_device(const DeviceChoice& choice) override {
        chosen = choice;
        ++opens;
        std::string error;
        if (!device->open("AUX", error)) throw ToolError(EXIT_USAGE, error);
        return *device;
    }
    EventFiles& files() override { return memory_files; }
    // The daemon's backups' folder as a command run alone finds it; empty: none.
    std::string backups;
    std::string backup_folder(const std::string&, std::string& error) override {
        if (backups.empty()) error = "no state folder";
        return backups;
    }
    // The exchanges' clock: the real one unless the test gives another.
    MonotonicClock* clock = nullptr;
    MonotonicClock& exchange_clock() override { return clock ? *clock : STEADY_CLOCK(); }
};

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

inline Outcome RUN(Host& host, const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome run;
    run.code = RUN_CP290(args, {TOOL_COMMANDS()}, host, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// A fake host on the in-process simulated CP-290 (no pacing, quick power line), with a device
// named in the environment so no config file is needed.
struct ToolOnSim {
    sim::SimulatedAux aux{
        sim::Cp290Options{.paced = false, .self_test_delay_ms = 500, .power_line_ms = 20}};
    FakeHost host;
    ToolOnSim() {
        host.device = &aux;
        host.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
        host.environment["XDG_CONFIG_HOME"] = "/nonexistent-config-home";
    }
    Outcome run(const std::vector<std::string>& args) { return RUN(host, args); }
};

} // namespace halvo::tool::test
