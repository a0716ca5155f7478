// Every reader of the daemon's status tells the same trouble through the real socket: a states
// file that cannot be written ("not saved since T: REASON", until a save succeeds) and a refused
// schedule file (FILE:LINE:COLUMN, the message, when) beside the schedule in force, in `info`,
// `info --json` and `states --json`; and the service manager's status line says both.
#include "serve/socket_loop.h"
#include "tool/serve/commands/service_notice.h"

#include <nlohmann/json.hpp>

namespace halvo::test {
namespace {

// A schedule file whose third line holds an hour of 25: refused, nothing sent.
const char* const BAD_SCHEDULE = "0 normal Mon-Sun 07:00 A1 on\n"
                                 "1 normal Mon-Sun 22:00 A1 off\n"
                                 "2 normal Mon-Fri 25:00 A2 on\n";

struct Troubled {
    std::atomic<bool> disk_full{true};
    // The daemon with a kept schedule whose file has an error and a save that fails while the
    // disk is full.
    std::function<void(serve::Daemon&)> prepare() {
        return [this](serve::Daemon& daemon) {
            daemon.keep_schedule(serve::ScheduleSource{"week.schedule",
                                                       [](std::string& text, std::string&) {
                                                           text = BAD_SCHEDULE;
                                                           return true;
                                                       },
                                                       {},
                                                       std::nullopt});
            daemon.on_save([this](const std::string&, std::string& error) {
                if (!disk_full) return true;
                error = "No space left on device";
                return false;
            });
        };
    }
};

TEST(StatusReaders, AFailedSaveAndARefusedScheduleShowInInfoAndStatesThroughTheSocket) {
    Troubled trouble;
    SocketLoop loop(trouble.prepare());
    ASSERT_EQ(loop.run({"on", "A1"}).exit, 0); // a state changed: its save fails
    loop.mover.let_pass(serve::SAVE_EVERY_MS);

    const serve::Outcome text = loop.run({"info"});
    ASSERT_EQ(text.exit, 0) << text.err;
    // The status's lines as ever, then the schedule, then what is wrong.
    const std::string tail = text.out.substr(text.out.find("schedule: "));
    const std::string refused_at = tail.substr(tail.find("(at ") + 4, 20);
    const std::string since = tail.substr(tail.find("since ") + 6, 20);
    EXPECT_EQ(tail, "schedule: week.schedule\napplied: not yet\nnext re-resolve: none (no "
                    "schedule in force)\nschedule refused: week.schedule:3:18: " +
                        nlohmann::json::parse(
                            loop.run({"--json", "states"}).out)["schedule_refused"]["message"]
                            .get<std::string>() +
                        " (at " + refused_at + ")\nstates: not saved since " + since +
                        ": No space left on device\n");
    EXPECT_EQ(refused_at.substr(0, 2), "20");
    EXPECT_EQ(since.back(), 'Z');

    const auto info = nlohmann::json::parse(loop.run({"--json", "info"}).out);
    EXPECT_EQ(info["states"], "not saved since " + since + ": No space left on device");
    EXPECT_EQ(info["schedule_refused"]["where"], "week.schedule:3:18");
    EXPECT_EQ(info["schedule_refused"]["errors"], 1);
    EXPECT_EQ(info["schedule_refused"]["at"], refused_at);
    EXPECT_EQ(info["schedule"]["file"], "week.schedule");
    EXPECT_EQ(info["schedule"]["applied"], nullptr);

    // states --json: the units, the schedule, then the refusal and the states' saving.
    const std::string states = loop.run({"--json", "states"}).out;
    const auto j = nlohmann::ordered_json::parse(states);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"A1", "schedule", "schedule_refused", "states"}));
    EXPECT_EQ(j["states"], info["states"]);
    EXPECT_EQ(nlohmann::json::parse(j["schedule_refused"].dump()), info["schedule_refused"]);

    // A save that succeeds ends the trouble: said "saved" from then on.
    trouble.disk_full = false;
    ASSERT_EQ(loop.run({"off", "A1"}).exit, 0);
    loop.mover.let_pass(serve::SAVE_EVERY_MS);
    const serve::Outcome again = loop.run({"info"});
    EXPECT_EQ(again.out.find("states:"), std::string::npos) << again.out;
    EXPECT_EQ(nlohmann::json::parse(loop.run({"--json", "info"}).out)["states"], "saved");
    EXPECT_EQ(loop.finish(), 0);
}

TEST(StatusReaders, WithoutTroubleInfoSaysNoMoreAndAloneNothingChanges) {
    SocketLoop served([](serve::Daemon& daemon) {
        daemon.on_save([](const std::string&, std::string&) { return true; });
    });
    tool::test::ToolOnSim alone;
    const tool::test::Outcome by_itself = alone.run({"info"});
    ASSERT_EQ(by_itself.code, 0) << by_itself.err;
    const serve::Outcome through = served.run({"info"});
    // The status's lines the same, then the schedule the daemon keeps (none), nothing else.
    EXPECT_EQ(through.out, by_itself.out + "schedule: none kept\n");
    EXPECT_EQ(by_itself.out.find("states"), std::string::npos);
    const auto j = nlohmann::json::parse(served.run({"--json", "info"}).out);
    EXPECT_EQ(j["states"], "saved");
    EXPECT_EQ(j["schedule_refused"], nullptr);
    const auto lone = nlohmann::json::parse(alone.run({"--json", "info"}).out);
    EXPECT_FALSE(lone.contains("states"));
    EXPECT_FALSE(lone.contains("schedule_refused"));
}

TEST(StatusReaders, TheServiceManagersLineSaysTheRefusalAndTheStatesNotSaved) {
    Troubled trouble;
    SocketLoop loop(trouble.prepare());
    ASSERT_EQ(loop.run({"on", "A1"}).exit, 0);
    loop.mover.let_pass(serve::SAVE_EVERY_MS);
    ASSERT_EQ(loop.finish(), 0); // the daemon is the test's from here on
    serve::ServiceNotice notice(*loop.daemon, "/dev/ttyUSB0", {}, [](const std::string&) {});
    const std::string line = notice.status();
    const std::string since = line.substr(line.find("since ") + 6, 20);
    const std::string message = loop.daemon->status().refusal->message;
    EXPECT_EQ(line, "/dev/ttyUSB0 open, 0 timer events, 1 report, schedule refused at "
                    "week.schedule:3:18: " +
                        message + ", states not saved since " + since +
                        ": No space left on device");
}

} // namespace
} // namespace halvo::test
