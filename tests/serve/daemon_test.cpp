// The daemon's core on the in-process simulated CP-290 and its clock: line noise is dropped with
// the line kept up, a command's own fault fails that command only, a command waits (--wait) for
// the line lent to the menu program, and the states file is written when a state changed, at
// most every SAVE_EVERY_MS, and at the stop.
#include "serve/sim_clock.h"
#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace halvo::test {
namespace {

using sim::Millis;

struct DaemonRig {
    sim::SimulatedAux aux{sim::Cp290Options{.paced = true}};
    SimClock clock{aux};
    tool::test::FakeHost host;
    serve::ClientPlace place;
    std::vector<std::string> log;
    std::function<void(const std::vector<std::string>&)> before; // a fault to put in a command
    std::unique_ptr<serve::Daemon> daemon;
    int saves = 0;

    DaemonRig() {
        host.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
        host.environment["XDG_CONFIG_HOME"] = "/nonexistent-config-home";
        const serve::Executor real = tool::SERVED_EXECUTOR(
            {tool::TOOL_COMMANDS(), tool::DAEMON_COMMANDS()}, host,
            [this]() -> const serve::StateTable& { return daemon->states(); }, place);
        daemon = std::make_unique<serve::Daemon>(
            aux, clock,
            [this, real](const std::vector<std::string>& argv, const serve::LineFor& line) {
                if (before) before(argv);
                return real(argv, line);
            },
            [this](const std::string& l) { log.push_back(l); });
        daemon->on_save([this](const std::string&, std::string&) {
            ++saves;
            return true;
        });
        daemon->start();
    }
    // A turn is one step of the work on the line: turns until no work holds the line.
    void turn(int listen_ms) {
        daemon->turn(listen_ms);
        while (daemon->on_line()) daemon->turn(0);
    }
    // Runs the command to its end; its outcome.
    std::optional<serve::Outcome> run(std::vector<std::string> argv, serve::Submission how = {}) {
        std::optional<serve::Outcome> got;
        daemon->submit(
            std::move(argv), clock.monotonic_ms(), [&](const serve::Outcome& o) { got = o; }, {},
            std::move(how));
        while (daemon->queued() > 0) daemon->turn(0);
        return got;
    }
    bool logged(const std::string& part) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

TEST(Daemon, NoiseOnTheLineIsDroppedAndTheLineStaysUp) {
    DaemonRig rig;
    ASSERT_TRUE(rig.daemon->available());
    // The start of a report and nothing more; then stray bytes.
    const std::vector<std::vector<std::uint8_t>> noises = {
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x20},
        {0x13, 0xFF, 0x00},
    };
    for (const auto& noise : noises) {
        rig.log.clear();
        rig.aux.device().send_unsolicited(noise);
        const Millis before = rig.aux.now();
        rig.turn(1000);
        EXPECT_LT(rig.aux.now() - before, 2000); // not a reply's limit a byte
        EXPECT_TRUE(rig.daemon->available());
        EXPECT_TRUE(rig.logged("line noise")) << noise.size();
        EXPECT_FALSE(rig.logged("line down"));
    }
    // Noise the drain before a command meets is no failure of that command.
    rig.aux.device().send_unsolicited(noises[0]);
    rig.aux.let_time_pass(500);
    EXPECT_EQ(rig.run({"on", "A1"}), (serve::Outcome{0, "", ""}));
    EXPECT_TRUE(rig.aux.device().module('A', 1).on);
    EXPECT_TRUE(rig.daemon->available());
}

TEST(Daemon, ACommandsOwnFaultFailsItWithSeventyAndTheDaemonGoesOn) {
    DaemonRig rig;
    rig.before = [](const std::vector<std::string>& argv) {
        if (argv[0] == "info") throw std::length_error("vector::_M_range_check");
    };
    const auto failed = rig.run({"info"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exit, serve::EXIT_INTERNAL);
    EXPECT_EQ(failed->err, "cp290: failed inside the daemon: vector::_M_range_check\n");
    EXPECT_TRUE(rig.logged("(info) failed inside the daemon: vector::_M_range_check"));
    EXPECT_EQ(rig.run({"on", "A2"}), (serve::Outcome{0, "", ""}));
}

TEST(Daemon, ACommandWaitsForTheLentLineAsLongAsItsWaitSays) {
    DaemonRig rig;
    std::string why;
    ASSERT_TRUE(rig.daemon->lend(why));
    std::optional<serve::Outcome> waited, gave_up, at_once, states;
    const auto submit = [&](std::vector<std::string> argv, std::optional<serve::Outcome>& into) {
        rig.daemon->submit(std::move(argv), rig.clock.monotonic_ms(),
                           [&into](const serve::Outcome& o) { into = o; });
    };
    submit({"on", "A3"}, waited); // the default wait: 30 s
    submit({"--wait", "2", "on", "A4"}, gave_up);
    submit({"--wait", "0", "on", "A5"}, at_once);
    submit({"states"}, states); // needs no line: not held up by those that wait
    for (int i = 0; i < 10; ++i) rig.daemon->turn(0);
    ASSERT_TRUE(at_once);
    EXPECT_EQ(at_once->exit, 75);
    EXPECT_NE(at_once->err.find("try again later"), std::string::npos) << at_once->err;
    EXPECT_TRUE(states);
    EXPECT_FALSE(waited);
    EXPECT_FALSE(gave_up);
    EXPECT_EQ(rig.daemon->due_in_ms(), 2000);

    rig.aux.let_time_pass(2000);
    rig.daemon->turn(0);
    ASSERT_TRUE(gave_up);
    EXPECT_EQ(*gave_up, (serve::Outcome{75, "",
                                        "cp290: the line is lent to the menu program (halvo); "
                                        "gave up after 2 s (--wait)\n"}));
    EXPECT_FALSE(waited);

    rig.aux.let_time_pass(5000);
    rig.daemon->take_back();
    while (!waited) rig.daemon->turn(0);
    EXPECT_EQ(waited, (serve::Outcome{0, "", ""}));
    EXPECT_TRUE(rig.aux.device().module('A', 3).on);
    EXPECT_FALSE(rig.aux.device().module('A', 4).on);
}

TEST(Daemon, TheStatesFileIsWrittenWhenAStateChangedAtMostEveryTenSeconds) {
    DaemonRig rig;
    const auto press = [&](const char* key) {
        std::string error;
        rig.aux.device().press(*sim::parse_press(key, error));
        rig.turn(3000);
    };
    press("press A1 on");
    EXPECT_EQ(rig.saves, 1);
    press("press A1 on"); // as it was: nothing to write
    rig.aux.let_time_pass(serve::SAVE_EVERY_MS);
    rig.daemon->turn(0);
    EXPECT_EQ(rig.saves, 1);
    press("press A1 off");
    EXPECT_EQ(rig.saves, 2);
    press("press A2 on"); // too soon after the last: written when the time has come
    EXPECT_EQ(rig.saves, 2);
    EXPECT_GT(rig.daemon->due_in_ms(), 0);
    rig.aux.let_time_pass(rig.daemon->due_in_ms());
    rig.daemon->turn(0);
    EXPECT_EQ(rig.saves, 3);
    // No write is due any more: what comes next is the keeper's daily check (04:10).
    EXPECT_GT(rig.daemon->due_in_ms(), 60 * 60 * 1000);
    rig.daemon->stop();
    EXPECT_EQ(rig.saves, 4);
    EXPECT_EQ(rig.daemon->reports(), 4u);
}

TEST(Daemon, TheHistoryIsWrittenWhenAChangeCameAtMostEveryTenSecondsAndAtTheStop) {
    DaemonRig rig;
    std::vector<std::string> written;
    rig.daemon->on_history_save([&](const std::string& text, std::string&) {
        written.push_back(text);
        return true;
    });
    const auto press = [&](const char* key) {
        std::string error;
        rig.aux.device().press(*sim::parse_press(key, error));
        rig.turn(3000);
    };
    press("press A1 on");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].starts_with("halvo unit history 1\nA1 on ")) << written[0];
    press("press A1 on"); // the same state again is a change of the history, too soon to write
    press("press A2 off");
    EXPECT_EQ(written.size(), 1u);
    rig.aux.let_time_pass(rig.daemon->due_in_ms());
    rig.daemon->turn(0);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(std::count(written[1].begin(), written[1].end(), '\n'), 4) << written[1];
    press("press A2 on"); // too soon: written at the stop
    EXPECT_EQ(written.size(), 2u);
    rig.daemon->stop();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_NE(written[2].find("\nA2 on "), std::string::npos) << written[2];
}

// The page's and the bridge's typed requests run as cp290's own commands: the same bytes on the
// line and the same answer as the command line's words, refusals too.
TEST(Daemon, ATypedRequestSendsAndAnswersAsTheCommandLineDoes) {
    using namespace serve;
    struct Case {
        CommandRequest request;
        std::vector<std::string> argv;
        int exit;
    };
    const Case cases[] = {
        {{UnitCommand{"A1,3", Switch::ON, 0}, {From::PAGE, "A1,3"}, {}}, {"on", "A1,3"}, 0},
        {{UnitCommand{"B2", Switch::DIM, 7}, {From::HOME_ASSISTANT, "B2"}, {}},
         {"dim", "B2", "7"},
         0},
        {{UnitCommand{"A5", Switch::OFF, 0}, {}, {}}, {"off", "A5"}, 0},
        {{UnitCommand{"Q1", Switch::ON, 0}, {From::PAGE, "Q1"}, {}}, {"on", "Q1"}, 2},
        {{EventSet{3, "normal", "Mon-Fri", "07:05", "A1", "dim", 4}, {From::PAGE, {}}, {}},
         {"event", "set", "3", "normal", "Mon-Fri", "07:05", "A1", "dim", "4"},
         0},
        {{EventSet{4, "today", "", "23:59", "C2", "off", std::nullopt}, {From::PAGE, {}}, {}},
         {"event", "set", "4", "today", "23:59", "C2", "off"},
         0},
        {{EventClear{3}, {From::PAGE, {}}, {}}, {"event", "clear", "3"}, 0},
        {{SetClock{}, {From::PAGE, {}}, {"--device", "/dev/ttyUSB0"}},
         {"--device", "/dev/ttyUSB0", "setclock"},
         0},
    };
    for (const Case& c : cases) {
        DaemonRig typed, words;
        const std::size_t typed_from = typed.aux.written().size();
        const std::size_t words_from = words.aux.written().size();
        std::optional<Outcome> got;
        ASSERT_NE(typed.daemon->submit_request(c.request, typed.clock.monotonic_ms(),
                                               [&](const Outcome& o) { got = o; }),
                  0u);
        while (typed.daemon->queued() > 0) typed.daemon->turn(0);
        const auto expected = words.run(c.argv);
        ASSERT_TRUE(got && expected) << c.argv[0];
        EXPECT_EQ(got->exit, c.exit) << c.argv[0] << ": " << got->err;
        EXPECT_EQ(*got, *expected) << c.argv[0];
        const auto& t = typed.aux.written();
        const auto& w = words.aux.written();
        EXPECT_EQ(std::vector<std::uint8_t>(t.begin() + static_cast<long>(typed_from), t.end()),
                  std::vector<std::uint8_t>(w.begin() + static_cast<long>(words_from), w.end()))
            << c.argv[0];
        if (c.exit == 0)
            EXPECT_GT(t.size(), typed_from) << c.argv[0];
        else
            EXPECT_EQ(t.size(), typed_from) << c.argv[0]; // refused before anything was sent
    }
}

TEST(Daemon, ACommandsStateSaysWhoAskedForIt) {
    DaemonRig rig;
    using serve::From;
    using serve::Source;
    const std::pair<From, Source> who[] = {
        {From::CLIENT, Source::CLIENT},
        {From::PAGE, Source::PAGE},
        {From::HOME_ASSISTANT, Source::HOME_ASSISTANT},
        {From::KEEPER, Source::KEEPER},
        {From::SCENE, Source::SCENE},
        {From::TIMER, Source::TIMER},
    };
    int unit = 1;
    for (const auto& [from, source] : who) {
        const std::string name = "A" + std::to_string(unit);
        rig.log.clear();
        EXPECT_EQ(rig.run({"on", name}, {from, name}), (serve::Outcome{0, "", ""}));
        const auto& state = rig.daemon->states().get(A, unit);
        ASSERT_TRUE(state) << name;
        EXPECT_EQ(state->source, source) << name;
        // The report's line and the command's line name who asked.
        EXPECT_TRUE(rig.logged(std::string(serve::source_name(source)) + ": " + name + " on"))
            << name;
        EXPECT_TRUE(rig.logged("(on " + name + ", from " + serve::from_name(from) + ", waited"))
            << name;
        ++unit;
    }
    // `states --json` keeps "command" for a command's state and says who in "by".
    const auto json = rig.run({"states", "--json"});
    ASSERT_TRUE(json);
    const auto parsed = nlohmann::json::parse(json->out);
    EXPECT_EQ(parsed["A2"]["source"], "command");
    EXPECT_EQ(parsed["A2"]["by"], "page");
    EXPECT_EQ(parsed["A3"]["by"], "home-assistant");
    const auto text = rig.run({"states"});
    ASSERT_TRUE(text);
    const std::string first = text->out.substr(0, text->out.find('\n'));
    EXPECT_TRUE(first.starts_with("A1 on ") && first.ends_with("Z client")) << text->out;
}

} // namespace
} // namespace halvo::test
