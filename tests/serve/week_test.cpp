// A simulated week on the test clock: the daemon owns the in-process simulated CP-290 with 40
// timer events of every mode, commands come from several clients, keys are pressed on the front
// panel, and the adapter is pulled out for an hour. At the end the daemon's unit states are the
// modules', each report made exactly one state update, and every command was done or failed.
#include "support/simulated_aux.h"
#include "tool/client/client.h"
#include "tool/client/units.h"
#include "tool/serve/daemon.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace halvo::test {
namespace {

using sim::Millis;

struct SimClock : serve::Clock {
    sim::SimulatedAux& aux;
    explicit SimClock(sim::SimulatedAux& a) : aux(a) {}
    std::int64_t monotonic_ms() override { return aux.now(); }
    std::int64_t unix_seconds() override { return 1'767'000'000 + aux.now() / 1000; }
};

// on|off UNITS, dim UNITS LEVEL: direct commands through the typed client.
serve::Outcome direct(const std::vector<std::string>& argv, const serve::LineFor& line) {
    tool::Client client(line());
    const auto targets = tool::PARSE_UNITS(argv.at(1), nullptr);
    const std::uint8_t function = argv[0] == "on"    ? FUNCTION_ON
                                  : argv[0] == "off" ? FUNCTION_OFF
                                                     : FUNCTION_DIM;
    const int level = function == FUNCTION_DIM ? tool::PARSE_LEVEL(argv.at(2)) : 0;
    for (const tool::Target& t : targets) client.direct(t.housecode, t.units, function, level);
    return serve::Outcome{0, "", ""};
}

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
    std::vector<std::string> log;
    serve::Daemon daemon(
        aux, clock, direct, [&](const std::string& l) { log.push_back(l); },
        serve::DaemonOptions{.retry_ms = 5'000});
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

    int accepted = 0, done = 0, failed = 0, pressed = 0;
    const char* words[] = {"on", "off", "dim"};
    const Millis wednesday_noon = 2 * sim::DAY_MS + 12 * sim::HOUR_MS;
    bool pulled = false, back = false;
    while (aux.now() < sim::WEEK_MS) {
        aux.let_time_pass(7'000 + static_cast<Millis>(random() % 20'000));
        const bool in_pull =
            aux.now() >= wednesday_noon && aux.now() < wednesday_noon + sim::HOUR_MS;
        if (in_pull != aux.faults().hung_up) {
            aux.faults().hung_up = in_pull;
            (in_pull ? pulled : back) = true;
        }
        const unsigned dice = static_cast<unsigned>(random() % 100);
        if (dice < 3) { // one of three clients sends a command
            const std::string verb = words[random() % 3];
            std::vector<std::string> argv{verb, std::string(1, "ABC"[random() % 3]) +
                                                    std::to_string(random() % 16 + 1)};
            if (verb == "dim") argv.push_back(std::to_string(random() % 16));
            ++accepted;
            daemon.submit(argv, aux.now(), [&](const serve::Outcome& o) {
                ++done;
                if (o.exit != 0) ++failed;
            });
        } else if (dice < 5 && !in_pull) {
            const std::string verb = words[random() % 3];
            std::string line = "press " + std::string(1, "ABC"[random() % 3]) +
                               std::to_string(random() % 15 + 1) + "-16 " + verb;
            std::string error;
            aux.device().press(*sim::parse_press(line, error));
            ++pressed;
        }
        do daemon.turn(0);
        while (daemon.queued() > 0 || (daemon.available() && aux.input_waiting()));
    }
    // What is still on the line is taken.
    aux.let_time_pass(5'000);
    aux.faults().hung_up = false;
    for (int i = 0; i < 10; ++i) daemon.turn(0);
    daemon.stop();

    ASSERT_TRUE(pulled && back);
    EXPECT_GT(failed, 0); // commands while the adapter was out
    EXPECT_EQ(done, accepted);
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
