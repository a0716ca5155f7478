// A simulated week on the test clock: the daemon owns the in-process simulated CP-290 with 40
// timer events of every mode; several clients send real cp290 command lines in the socket's
// wire format, their bytes split and interleaved, and the real handlers run them; keys are
// pressed on the front panel, and the adapter is pulled out for an hour. At the end the daemon's
// unit states are the modules', each report made exactly one state update, and every accepted
// command was carried out (the module is as it said) or answered with a failure.
#include "serve/sim_clock.h"
#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"
#include "tool/serve/clients.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace halvo::test {
namespace {

using sim::Millis;

sim::EventRecord event(std::uint8_t mode, std::uint8_t days, int hour, int minute,
                       std::uint8_t housecode, int unit, std::uint8_t level_function) {
    sim::EventRecord e;
    e.mode = mode;
    e.days = days;
    e.hour = static_cast<std::uint8_t>(hour);
    e.minute = static_cast<std::uint8_t>(minute);
    if (unit <= 8)
        e.units_1_8 = static_cast<std::uint8_t>(1u << (8 - unit));
    else
        e.units_9_16 = static_cast<std::uint8_t>(1u << (16 - unit));
    e.housecode = housecode;
    e.level_function = level_function;
    return e;
}

TEST(Week, TheDaemonsStatesAreTheModulesAfterAWeekOfEverything) {
    sim::Cp290Options options;
    options.paced = false;
    sim::SimulatedAux aux(options);
    std::mt19937 random(290);
    const std::uint8_t codes[] = {0x60, 0xE0, 0x20}; // A, B, C
    const std::uint8_t modes[] = {sim::MODE_NORMAL, sim::MODE_SECURITY, sim::MODE_TODAY,
                                  sim::MODE_TOMORROW};
    const std::uint8_t functions[] = {0x02, 0x03, 0x35, 0xA5};

    sim::DeviceMemory memory;
    memory.has_data = true;
    for (int n = 0; n < 40; ++n) {
        const std::uint8_t mode = modes[n % 4];
        const int day = static_cast<int>(random() % 7);
        const std::uint8_t days = mode == sim::MODE_NORMAL || mode == sim::MODE_SECURITY
                                      ? static_cast<std::uint8_t>(random() % 127 + 1)
                                      : static_cast<std::uint8_t>(1u << day);
        // Wednesday 12:00 to 13:59 is kept free: the adapter is out then.
        int hour = static_cast<int>(random() % 24);
        if ((days & 0x04) && (hour == 12 || hour == 13)) hour = 15;
        memory.events[static_cast<std::size_t>(n * 3)] =
            event(mode, days, hour, static_cast<int>(random() % 60), codes[random() % 3],
                  static_cast<int>(random() % 16 + 1), functions[random() % 4]);
    }
    aux.device().load(memory);
    std::vector<std::string> device_log;
    aux.device().on_log([&](const std::string& line) { device_log.push_back(line); });

    SimClock clock(aux);
    tool::test::FakeHost host; // the daemon's process: its environment and files
    host.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
    host.environment["XDG_CONFIG_HOME"] = "/nonexistent-config-home";
    host.during_pause = [&] { aux.let_time_pass(static_cast<Millis>(host.pauses.back() * 1000)); };
    std::vector<std::string> log;
    serve::ClientPlace place;
    std::unique_ptr<serve::Daemon> daemon_owner;
    const serve::Executor executor = tool::SERVED_EXECUTOR(
        {tool::TOOL_COMMANDS(), tool::DAEMON_COMMANDS()}, host,
        [&]() -> const serve::StateTable& { return daemon_owner->states(); }, place);
    daemon_owner = std::make_unique<serve::Daemon>(
        aux, clock, executor, [&](const std::string& l) { log.push_back(l); },
        serve::DaemonOptions{.retry_ms = 5'000});
    serve::Daemon& daemon = *daemon_owner;
    std::string saved;
    daemon.on_save([&](const std::string& text, std::string&) {
        saved = text;
        return true;
    });
    int updates = 0;
    daemon.on_change([&](const serve::StateChange&) { ++updates; });
    daemon.start();
    ASSERT_TRUE(daemon.available());
    EXPECT_EQ(COUNT_DEFINED(daemon.events()), 40);

    const std::string device = "sim:/week/cp290.state";
    serve::Clients clients(daemon, device, place, [&](const std::string& l) { log.push_back(l); });

    // A connection: the request's bytes still to send, and what its answer must show.
    struct Client {
        std::vector<std::string> argv;
        std::string rest;       // not yet sent
        std::string answer;     // received
        bool refused = false;   // a line the daemon must refuse (exit 2, nothing run)
        bool elsewhere = false; // names another device: told which one the daemon serves
        // The unit as it was when the answer came, before the next command's turn (a command
        // that needs no line is answered as its request comes in).
        sim::Module module;
        bool known_on = false;
        bool seen = false;
    };
    std::map<int, Client> open;
    int next_id = 100;
    int accepted = 0, carried_out = 0, failed = 0, refused = 0, elsewhere = 0, pressed = 0;
    const auto unit_name = [&] {
        return std::string(1, "ABC"[random() % 3]) + std::to_string(random() % 16 + 1);
    };
    const auto connect = [&] {
        Client c;
        const unsigned kind = static_cast<unsigned>(random() % 20);
        serve::RunRequest request{{}, kind % 2 ? device : "", kind % 3 ? "/" : ""};
        if (kind < 12) {
            c.argv = {std::vector<std::string>{"on", "off", "dim"}[kind % 3], unit_name()};
            if (c.argv[0] == "dim") c.argv.push_back(std::to_string(random() % 16));
        } else if (kind < 14) {
            c.argv = {"onstate", unit_name()};
        } else if (kind == 14) {
            c.argv = {"states", "--json"};
        } else if (kind == 15) {
            c.argv = {"on", "Q3"}; // no such housecode: the handler's usage error
        } else if (kind == 16) {
            c.argv = {"on", "A1"};
            request.cwd = "/nonexistent-halvo-folder"; // the client's folder is gone: no file named
        }
        request.argv = c.argv;
        c.rest = serve::encode_request(request);
        if (kind == 17) {
            c.rest = R"({"run": ["on", "A1"], "device": 7})"
                     "\n";
            c.refused = true;
        } else if (kind == 18) {
            c.rest = R"({"run": ["on", "A1"], "cwd": "/", "borrow": true})"
                     "\n";
            c.refused = true;
        } else if (kind == 19) {
            c.rest = serve::encode_request(serve::RunRequest{{"on", "A1"}, "/dev/ttyS9", ""});
            c.elsewhere = true;
        }
        const int id = next_id++;
        clients.opened(id, aux.now());
        open.emplace(id, std::move(c));
    };
    // Each client sends a piece of its line in turn, in random order, until every line is in.
    const auto send_interleaved = [&] {
        for (bool more = true; more;) {
            more = false;
            for (auto& [id, c] : open) {
                if (c.rest.empty() || random() % 2) {
                    more = more || !c.rest.empty();
                    continue;
                }
                const std::size_t n = std::min<std::size_t>(c.rest.size(), random() % 24 + 1);
                clients.received(id, std::string_view(c.rest).substr(0, n), aux.now());
                c.rest.erase(0, n);
                more = more || !c.rest.empty();
            }
        }
    };
    // A client checks its answer against the modules as they were when it came.
    const auto note_answers = [&] {
        for (auto& [id, c] : open) {
            if (c.seen || clients.pending(id).empty()) continue;
            c.seen = true;
            if (c.argv.size() > 1 && c.argv[1][0] >= 'A' && c.argv[1][0] <= 'P') {
                const char house = c.argv[1][0];
                const int unit = std::stoi(c.argv[1].substr(1));
                c.module = aux.device().module(house, unit);
                const auto& s = daemon.states().get(static_cast<HOUSECODE>(house - 'A'), unit);
                c.known_on = s && s->level != serve::Level::OFF;
            }
        }
    };
    // Answers are taken as they come.
    const auto take_answers = [&] {
        note_answers();
        for (auto& [id, c] : open) {
            const std::string_view out = clients.pending(id);
            // A few bytes at a time: a slow reader.
            const std::size_t n = std::min<std::size_t>(out.size(), random() % 64 + 1);
            c.answer.append(out.substr(0, n));
            clients.sent(id, n, aux.now());
        }
        for (const int id : clients.finished(aux.now())) {
            Client& c = open.at(id);
            ASSERT_EQ(c.answer.back(), '\n') << c.answer;
            std::string error;
            const auto got = serve::parse_answer(c.answer.substr(0, c.answer.size() - 1), error);
            ASSERT_TRUE(got) << error;
            if (c.elsewhere) {
                EXPECT_EQ(got->serves, device);
                ++elsewhere;
            } else if (c.refused) {
                EXPECT_EQ(got->outcome.exit, 2) << got->outcome.err;
                ++refused;
            } else {
                ++accepted;
                const serve::Outcome& o = got->outcome;
                if (o.exit != 0) {
                    EXPECT_FALSE(o.err.empty()) << c.argv[0]; // a failure says why
                    ++failed;
                } else if (c.argv[0] == "on" || c.argv[0] == "off" || c.argv[0] == "dim") {
                    const sim::Module& m = c.module;
                    EXPECT_EQ(m.on, c.argv[0] != "off") << c.argv[0] << " " << c.argv[1];
                    if (c.argv[0] == "dim") {
                        EXPECT_EQ(m.level, std::stoi(c.argv[2])) << c.argv[1];
                    }
                    ++carried_out;
                } else if (c.argv[0] == "onstate") {
                    EXPECT_EQ(o.out, c.known_on ? "1\n" : "0\n");
                    EXPECT_EQ(c.module.on, c.known_on) << c.argv[1]; // the daemon knew it
                    ++carried_out;
                } else {
                    EXPECT_EQ(o.out.front(), '{') << o.out; // the states as JSON
                    ++carried_out;
                }
            }
            open.erase(id);
        }
    };

    const Millis wednesday_noon = 2 * sim::DAY_MS + 12 * sim::HOUR_MS;
    bool pulled = false, back = false;
    const char* words[] = {"on", "off", "dim"};
    while (aux.now() < sim::WEEK_MS) {
        aux.let_time_pass(7'000 + static_cast<Millis>(random() % 20'000));
        const bool in_pull =
            aux.now() >= wednesday_noon && aux.now() < wednesday_noon + sim::HOUR_MS;
        if (in_pull != aux.faults().hung_up) {
            aux.faults().hung_up = in_pull;
            (in_pull ? pulled : back) = true;
        }
        const unsigned dice = static_cast<unsigned>(random() % 100);
        if (dice < 3 || (in_pull && dice < 10)) { // up to three clients at once
            const unsigned count = static_cast<unsigned>(random() % 3 + 1);
            for (unsigned i = 0; i < count; ++i) connect();
            send_interleaved();
            note_answers();
        } else if (dice < 5 && !in_pull && daemon.available()) {
            // Only while the daemon has the line open: a key pressed as the adapter comes back,
            // before the daemon opens the line again, reports to no one.
            const std::string verb = words[random() % 3];
            std::string line = "press " + std::string(1, "ABC"[random() % 3]) +
                               std::to_string(random() % 15 + 1) + "-16 " + verb;
            std::string error;
            aux.device().press(*sim::parse_press(line, error));
            ++pressed;
        }
        int turns = 0;
        do {
            daemon.turn(0);
            take_answers();
            ASSERT_LT(++turns, 1000) << "a client never answered";
        } while (daemon.queued() > 0 || !open.empty() || daemon.on_line() ||
                 (daemon.available() && aux.input_waiting()));
    }
    // What is still on the line is taken.
    aux.let_time_pass(5'000);
    aux.faults().hung_up = false;
    for (int i = 0; i < 10; ++i) daemon.turn(0);
    daemon.stop();

    ASSERT_TRUE(pulled && back);
    EXPECT_EQ(carried_out + failed, accepted);
    EXPECT_GT(failed, 0); // commands while the adapter was out, and the wrong ones
    EXPECT_GT(carried_out, 100);
    EXPECT_GT(refused, 0);
    EXPECT_GT(elsewhere, 0);
    EXPECT_GT(pressed, 50);

    int produced = 0, timers = 0;
    for (const std::string& line : device_log) {
        const bool timer =
            line.rfind("timer event", 0) == 0 && line.find("vacant") == std::string::npos;
        timers += timer;
        produced +=
            timer || line.rfind("front panel:", 0) == 0 || line == "command 1: direct command";
    }
    EXPECT_GT(timers, 40);
    EXPECT_EQ(daemon.reports(), static_cast<std::uint64_t>(produced));
    std::uint64_t from_timer = 0;
    for (const std::string& line : log) from_timer += line.rfind("interface-timer:", 0) == 0;
    EXPECT_EQ(from_timer, static_cast<std::uint64_t>(timers));

    for (int h = 0; h < 16; ++h) {
        for (int unit = 1; unit <= 16; ++unit) {
            const sim::Module& m = aux.device().module(static_cast<char>('A' + h), unit);
            const auto& s = daemon.states().get(static_cast<HOUSECODE>(h), unit);
            const std::string name =
                std::string(1, static_cast<char>('A' + h)) + std::to_string(unit);
            if (!s) {
                EXPECT_EQ(m, sim::Module{}) << name;
                continue;
            }
            EXPECT_EQ(m.on, s->level != serve::Level::OFF) << name;
            if (s->level == serve::Level::DIM && s->dim) {
                EXPECT_EQ(m.level, *s->dim) << name;
            }
        }
    }
    serve::StateTable reread;
    std::string error;
    ASSERT_TRUE(reread.deserialize(saved, error)) << error;
    EXPECT_EQ(reread, daemon.states());
}

} // namespace
} // namespace halvo::test
