// The daemon as the interface's keeper, on the test clock: the in-process simulated CP-290 and a
// daemon that runs the real cp290 handlers (every table, the schedule's too) for its commands.
// The wall clock starts at a chosen instant and runs with the device's time; the host's offset
// from UTC is the test's rule (a time zone with its summer time). The device's log says what
// reached it ("command 5: upload of 3 events").
#pragma once

#include "serve/client_sends.h"

#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"
#include "tool/schedule/commands/schedule_commands.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/daemon.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace halvo::test {

// Europe/Berlin and America/New_York as their rules stand since 2007: the offset in minutes.
inline int berlin_offset(std::int64_t unix) {
    using namespace std::chrono;
    const auto day = floor<days>(sys_seconds(seconds(unix)));
    const year y = year_month_day(day).year();
    // The last Sunday of March and of October, 01:00 UTC.
    const sys_seconds start = sys_days(y / March / Sunday[last]) + hours(1);
    const sys_seconds end = sys_days(y / October / Sunday[last]) + hours(1);
    const sys_seconds t{seconds(unix)};
    return t >= start && t < end ? 120 : 60;
}
inline int new_york_offset(std::int64_t unix) {
    using namespace std::chrono;
    const auto day = floor<days>(sys_seconds(seconds(unix)));
    const year y = year_month_day(day).year();
    // The second Sunday of March, 02:00 local (07:00 UTC), to the first Sunday of November,
    // 02:00 local (06:00 UTC).
    const sys_seconds start = sys_days(y / March / Sunday[2]) + hours(7);
    const sys_seconds end = sys_days(y / November / Sunday[1]) + hours(6);
    const sys_seconds t{seconds(unix)};
    return t >= start && t < end ? -240 : -300;
}

inline std::int64_t unix_of(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
    using namespace std::chrono;
    const sys_seconds t = sys_days(year(y) / month(m) / day(d)) + hours(hour) + minutes(minute);
    return t.time_since_epoch().count();
}

struct KeeperClock : serve::Clock {
    sim::SimulatedAux& aux;
    std::int64_t start_unix;
    std::function<int(std::int64_t)> offset = [](std::int64_t) { return 0; };
    KeeperClock(sim::SimulatedAux& a, std::int64_t start) : aux(a), start_unix(start) {}
    std::int64_t monotonic_ms() override { return aux.now(); }
    std::int64_t unix_seconds() override { return start_unix + aux.now() / 1000; }
    int utc_offset_minutes(std::int64_t unix) override { return offset(unix); }
    std::int64_t local_seconds() { return unix_seconds() + 60LL * offset(unix_seconds()); }
};

inline sim::EventRecord record(std::uint8_t days, int hour, int minute, std::uint8_t housecode,
                               int unit, std::uint8_t level_function) {
    sim::EventRecord e;
    e.mode = sim::MODE_NORMAL;
    e.days = days;
    e.hour = static_cast<std::uint8_t>(hour);
    e.minute = static_cast<std::uint8_t>(minute);
    // Unit u is bit 8 - u of units 1-8, or bit 16 - u of units 9-16.
    if (unit <= 8)
        e.units_1_8 = static_cast<std::uint8_t>(1u << (8 - unit));
    else
        e.units_9_16 = static_cast<std::uint8_t>(1u << (16 - unit));
    e.housecode = housecode;
    e.level_function = level_function;
    return e;
}

// A week in seconds, and a local time's second of the device's week (Monday 00:00 is 0).
inline constexpr std::int64_t WEEK = 7 * 24 * 3600;
inline std::int64_t week_second(std::int64_t local) {
    return ((local + 3 * 24 * 3600) % WEEK + WEEK) % WEEK;
}

class KeeperTest : public testing::Test {
  protected:
    explicit KeeperTest(std::int64_t start_unix = unix_of(2026, 6, 15, 10, 0))
        : aux_(options()), clock_(aux_, start_unix) {
        host_.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
        host_.environment["XDG_CONFIG_HOME"] = "/nonexistent-config-home";
        host_.during_pause = [this] {
            aux_.let_time_pass(static_cast<sim::Millis>(host_.pauses.back() * 1000));
        };
        aux_.device().on_log([this](const std::string& line) { device_log_.push_back(line); });
        std::filesystem::create_directories(dir_);
    }
    ~KeeperTest() override { std::filesystem::remove_all(dir_); }

    static sim::Cp290Options options() {
        sim::Cp290Options o;
        o.paced = false;
        return o;
    }

    // The device as found: memory kept, its clock at the local time the test starts at.
    void load(sim::DeviceMemory memory) {
        memory.has_data = true;
        aux_.device().load(memory);
    }

    // The device's clock less local time, in seconds, within half a week either way.
    std::int64_t behind() {
        const sim::ClockTime c = aux_.device().clock();
        const std::int64_t device = ((c.day * 24 + c.hour) * 60 + c.minute) * 60 + c.second;
        std::int64_t d = (week_second(clock_.local_seconds()) - device) % WEEK;
        if (d > WEEK / 2) d -= WEEK;
        if (d < -WEEK / 2) d += WEEK;
        return d;
    }

    void start(serve::DaemonOptions options = {.verify_at = std::nullopt}) {
        const serve::Executor executor = tool::SERVED_EXECUTOR(
            {tool::TOOL_COMMANDS(), tool::SCHEDULE_COMMANDS(), tool::DAEMON_COMMANDS()}, host_,
            [this]() -> const serve::StateTable& { return daemon_->states(); }, place_,
            [this] { return daemon_.get(); }, nullptr, options.keep_clock);
        daemon_ = std::make_unique<serve::Daemon>(
            aux_, clock_, executor, [this](const std::string& l) { log_.push_back(l); }, options);
        if (before_start_) before_start_(*daemon_); // the tasks a test adds
        daemon_->start();
        ASSERT_TRUE(daemon_->available());
    }

    // A client's command, run in its turn.
    serve::Outcome run(std::vector<std::string> argv) {
        serve::Outcome outcome{-1, "", ""};
        place_ = {"", std::nullopt, CLIENT_SENDS(argv, host_)}; // the files, as cp290 sends them
        bool done = false;
        daemon_->submit(std::move(argv), clock_.monotonic_ms(), [&](const serve::Outcome& o) {
            outcome = o;
            done = true;
        });
        while (!done) daemon_->turn(0);
        CLIENT_WRITES(outcome, host_);
        return outcome;
    }

    // The device's log lines since `from` that start with `prefix`.
    int count(const std::string& prefix, std::size_t from = 0) const {
        int n = 0;
        for (std::size_t i = from; i < device_log_.size(); ++i)
            n += device_log_[i].rfind(prefix, 0) == 0;
        return n;
    }
    // Every command the device received since `from`.
    int commands(std::size_t from) const { return count("command ", from); }
    bool logged(const std::string& part) const {
        for (const std::string& l : log_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    std::string file(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return path;
    }

    sim::SimulatedAux aux_;
    KeeperClock clock_;
    tool::test::FakeHost host_;
    serve::ClientPlace place_;
    std::unique_ptr<serve::Daemon> daemon_;
    std::function<void(serve::Daemon&)> before_start_;
    std::vector<std::string> log_;
    std::vector<std::string> device_log_;
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                                 ("halvo_keeper_" + std::to_string(getpid()) + "_" +
                                  testing::UnitTest::GetInstance()->current_test_info()->name());
};

} // namespace halvo::test
