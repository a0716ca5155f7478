// Seeded random sessions against the simulated CP-290 in-process: a user who answers every
// prompt, mostly sensibly and now and then with nonsense, through every menu selection, while
// the device's time runs on and faults are switched on at random for a dialogue at a time. After
// every dialogue EVENTS_USED must count the defined slots, and as long as the device has been
// healthy the table must be what the device holds; the console stream must stay well-formed H19
// throughout; selection 0 must end the run with code 0. A failing session prints its seed;
// HALVO_RANDOM_SEED=<seed> replays that one alone (HALVO_RANDOM_SHOW=1 prints its console),
// HALVO_RANDOM_SESSIONS=<n> runs n sessions instead of 1000.
#include "events/event_table.h"
#include "link/housecode.h"
#include "protocol/event_file_bytes.h"
#include "shell/halvo.h"
#include "support/fakes.h"
#include "support/h19_stream_check.h"
#include "support/simulated_aux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::test {
namespace {

// Fully determined by its seed on every platform (the standard distributions are not).
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int pick(int low, int high) {
        return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template <typename T> const T& one_of(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    }
};

struct Bounds {
    int low, high;
};

// Every number prompt of the program but the menu's and the selections', with its bounds.
const std::map<std::string_view, Bounds> NUMBER_PROMPTS = {
    {"  4-Thu, 5-Fri, 6-Sat, 7-Sun):  >", {1, 7}},
    {"Enter Hours (0-23):  >", {0, 23}},
    {"Enter Minutes (0-59):  >", {0, 59}},
    {"Enter 1 to Continue, 2 to Abort:  >", {1, 2}},
    {"     Enter 1 to Continue, 2 to Abort:  >", {1, 2}},
    {"Enter Function (1=off, 2=on, 3=dim):  >", {1, 3}},
    {"Enter Level (0=bright, 15=dim):  >", {0, 15}},
    {"Enter Unit Code (1-16):  >", {1, 16}},
    {"Enter Hour (0-23):  >", {0, 23}},
    {"Enter 1 to change selections, 2 to end selection:  >", {1, 2}},
    {"Enter Function (1-On, 2-Off, 3-Dim):  >", {1, 3}},
    {"Enter Level (0-Bright, 15-Dark):  >", {0, 15}},
    {"Enter Event Number to Clear (0-127, -1 to Exit):  >", {-1, 127}},
    {"Enter Event Number (0-127, -1 to Exit):  >", {-1, 127}},
};

// Answers that no prompt takes: no number, a number out of every prompt's bounds, no housecode.
const std::vector<std::string> NONSENSE = {
    "",     "   ",   "x",      "99999", "-32769", ".5",   "16#G#", "16#B", "+",     "1__2",
    "1E-1", "#",     "Q",      "AB",    "abc",    "1_",   "2:12:", "x10",  "\t",    "300 8",
    "a1",   "17#1#", "3E9999", "-",     "++1",    "zz z", "Z",     "@",    "\x7f~", "12345678901"};

const std::vector<std::string> FILE_NAMES = {"WEEK", "A", "BAD", "WEEK", "new name"};

std::string number_text(Rng& rng, int value) {
    const std::string digits = std::to_string(value);
    switch (rng.pick(0, 9)) {
    case 0: return "  " + digits;
    case 1: return value >= 0 ? "+" + digits : digits;
    case 2: return value >= 0 ? "0" + digits : digits;
    case 3: return digits + " and the rest";
    case 4:
        return value >= 0 ? "16#" +
                                [&] {
                                    const char* hex = "0123456789ABCDEF";
                                    std::string h;
                                    for (int v = value; v > 0 || h.empty(); v /= 16)
                                        h.insert(h.begin(), hex[v % 16]);
                                    return h;
                                }() +
                                "#"
                          : digits;
    default: return digits;
    }
}

struct Session;

// A user who reads the last prompt and answers it, sensibly or not; and checks, each time the
// menu is up, what the previous dialogue left.
struct RandomUser : Keyboard {
    Session& s;
    explicit RandomUser(Session& session) : s(session) {}
    bool read_line(std::string& line) override;

    std::size_t seen = 0; // console bytes looked at by earlier reads
    std::string prompt;
    char kind = '?'; // before "Enter Selection:  >": M menu, O mode, D days, U units
    int reads = 0;
    int dialogues_left = 0;
    int numbers_asked = 0; // event numbers in the current define dialogue
    int passes = 0;        // passes of the current day or unit selection
    bool said_exit = false;

    bool look_at_screen();
    void at_menu();
    std::string answer();
};

struct Session {
    std::uint64_t seed;
    Rng rng;
    FakeConsole console;
    FakeErrors errors;
    RandomUser user{*this};
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false, .self_test_delay_ms = 12'000}};
    FakePause pause;
    FakePrinter printer;
    MemoryFiles files;
    Context ctx{};
    H19StreamCheck check;
    std::size_t checked = 0; // console bytes fed to the check
    bool healthy = true;     // no fault has been switched on, the device vacated nothing itself
    int faults_switched = 0;
    int menus = 0;

    explicit Session(std::uint64_t s) : seed(s), rng{s} {}

    void feed_check() {
        check.feed(std::string_view(console.bytes).substr(checked));
        checked = console.bytes.size();
    }

    sim::EventRecord random_event() {
        const std::uint8_t modes[] = {8, 9, 4, 2};
        const std::uint8_t functions[] = {2, 3, 5};
        sim::EventRecord e;
        e.mode = modes[rng.pick(0, 3)];
        e.days = static_cast<std::uint8_t>(rng.pick(1, 0x7F));
        e.hour = static_cast<std::uint8_t>(rng.pick(0, 23));
        e.minute = static_cast<std::uint8_t>(rng.pick(0, 59));
        e.units_1_8 = static_cast<std::uint8_t>(rng.pick(0, 0xFF));
        e.units_9_16 = static_cast<std::uint8_t>(rng.pick(e.units_1_8 ? 0 : 1, 0xFF));
        e.housecode = HOUSECODE_CODE_OF(static_cast<HOUSECODE>(rng.pick(0, 15)));
        const std::uint8_t f = functions[rng.pick(0, 2)];
        e.level_function = static_cast<std::uint8_t>(f == 5 ? rng.pick(0, 15) * 16 + 5 : f);
        return e;
    }

    void set_up() {
        sim::DeviceMemory memory;
        memory.has_data = rng.chance(90);
        memory.base_housecode = HOUSECODE_CODE_OF(static_cast<HOUSECODE>(rng.pick(0, 15)));
        memory.clock_ms = rng.pick(0, 6) * sim::DAY_MS + rng.pick(1, 22) * sim::HOUR_MS;
        for (int i = rng.pick(0, 30); i > 0; --i)
            memory.events[static_cast<std::size_t>(rng.pick(0, 127))] = random_event();
        aux.device().load(memory);
        aux.device().on_log([this](const std::string& line) {
            // The device empties a one-day event's place by itself at midnight; the program
            // cannot know, so the table may rightly differ from then on.
            if (line.find("place vacant") != std::string::npos) healthy = false;
        });
        pause.during = [this] { aux.let_time_pass(3000); };
        printer.refuse_open = rng.chance(10);

        EventTable week{};
        for (TIMER_EVENT& slot : week) slot.MODE = VACANT;
        for (int i = rng.pick(0, 40); i > 0; --i) {
            const sim::EventRecord e = random_event();
            week[static_cast<std::size_t>(rng.pick(0, 127))] =
                TIMER_EVENT{e.mode,      e.days,       e.hour,      e.minute,
                            e.units_1_8, e.units_9_16, e.housecode, e.level_function};
        }
        files.files["WEEK.X10"] = ENCODE_EVENT_FILE(week);
        Bytes cut = files.files["WEEK.X10"];
        cut.resize(cut.size() / 2);
        files.files["BAD.X10"] = cut;

        user.dialogues_left = rng.pick(5, 25);
    }

    // One fault, for the dialogue about to run; the next menu switches it off again.
    void switch_on_a_fault() {
        sim::Faults& f = aux.faults();
        const std::vector<int> commands = {-1, 0, 1, 2, 3, 4, 7};
        f.only_command = rng.one_of(commands);
        f.replies = rng.pick(1, 3);
        switch (rng.pick(0, 9)) {
        case 0: f.silent = true; break;
        case 1: f.short_reply = rng.pick(0, 11); break;
        case 2: f.drop_byte = rng.pick(0, 11); break;
        case 3:
            f.corrupt_byte = rng.pick(0, 15);
            f.corrupt_value = static_cast<std::uint8_t>(rng.pick(0, 255));
            break;
        case 4:
            f.bad_ack_byte = rng.pick(0, 5);
            f.bad_ack_value = static_cast<std::uint8_t>(rng.pick(0, 254));
            break;
        case 5: f.report_inside_exchange = true; break;
        case 6: f.status_zero = true; break;
        case 7:
            f.unsolicited_every_ms = rng.pick(100, 3000);
            if (rng.chance(50)) f.unsolicited = {0x55, 0xFF, 0x00, 0xAA};
            break;
        case 8: f.hung_up = true; break;
        case 9: f.self_test_result = static_cast<std::uint8_t>(rng.pick(1, 255)); break;
        }
        healthy = false;
        ++faults_switched;
    }

    void check_table() {
        int defined = 0;
        for (int n = 0; n < EVENT_SLOTS; ++n) defined += !IS_VACANT(ctx.EVENT_TABLE[n]);
        EXPECT_EQ(ctx.EVENTS_USED, defined) << "at menu " << menus;
        if (!healthy) return;
        for (int n = 0; n < EVENT_SLOTS; ++n) {
            const TIMER_EVENT& slot = ctx.EVENT_TABLE[static_cast<std::size_t>(n)];
            const sim::EventRecord& place = aux.device().event(n);
            ASSERT_EQ(IS_VACANT(slot), place.vacant()) << "event " << n << " at menu " << menus;
            if (IS_VACANT(slot)) continue;
            const std::uint16_t fields[8] = {
                slot.MODE,      slot.DAYS,       slot.HOUR,           slot.MINUTE,
                slot.UNITS_1_8, slot.UNITS_9_16, slot.HOUSECODE_CODE, slot.LEVEL_FUNCTION};
            const auto held = place.bytes();
            for (int i = 0; i < 8; ++i)
                ASSERT_EQ(fields[i], held[static_cast<std::size_t>(i)])
                    << "event " << n << " field " << i << " at menu " << menus;
        }
    }

    int run() {
        set_up();
        Ports ports;
        ports.console = &console;
        ports.errors = &errors;
        ports.keyboard = &user;
        ports.aux = &aux;
        ports.printer = &printer;
        ports.files = &files;
        ports.pause = &pause;
        ctx = MAKE_CONTEXT(ports);
        return HALVO(ctx);
    }
};

// Reads the prompt just written; false when nothing was written since the last read (an empty
// line passed over: the same prompt waits on).
bool RandomUser::look_at_screen() {
    const std::string& out = s.console.bytes;
    if (out.size() == seen) return false;
    seen = out.size();
    const std::size_t on = out.rfind("\x1bp");
    EXPECT_TRUE(out.size() >= 2 && out.substr(out.size() - 2) == "\x1bq" && on != std::string::npos)
        << "a keyboard read with no prompt before it";
    if (on == std::string::npos) return true;
    prompt = out.substr(on + 2, out.size() - 2 - on - 2);
    const std::string_view before = std::string_view(out).substr(0, on);
    auto ends_with = [&before](std::string_view tail) {
        return before.size() >= tail.size() && before.substr(before.size() - tail.size()) == tail;
    };
    if (ends_with("\x1bY7,")) kind = 'M';
    if (ends_with("4 - TOMORROW\r\n")) kind = 'O';
    if (ends_with("days, enter 0\r\n")) kind = 'D';
    if (ends_with("units, enter 0\r\n")) kind = 'U';
    return true;
}

void RandomUser::at_menu() {
    ++s.menus;
    EXPECT_TRUE(s.check.at_rest()) << "console stream at menu " << s.menus << ": "
                                   << (s.check.ok() ? "not at rest" : s.check.fault());
    s.check_table();
    s.aux.faults() = sim::Faults{};
    numbers_asked = 0;
}

std::string RandomUser::answer() {
    Rng& rng = s.rng;
    if (prompt == "Enter Selection:  >") {
        switch (kind) {
        case 'M':
            if (rng.chance(8)) return rng.one_of(NONSENSE);
            if (dialogues_left-- <= 0) {
                said_exit = true;
                return "0";
            }
            if (rng.chance(20)) s.switch_on_a_fault();
            return number_text(rng, rng.pick(1, 11));
        case 'O': return rng.chance(10) ? rng.one_of(NONSENSE) : number_text(rng, rng.pick(1, 4));
        case 'D':
        case 'U': {
            const int most = kind == 'D' ? 7 : 16;
            if (++passes > 6) return "0"; // a set that is surely not empty
            if (rng.chance(10)) return rng.one_of(NONSENSE);
            return number_text(rng, rng.pick(-most, most));
        }
        default: ADD_FAILURE() << "cannot tell which selection prompt this is"; return "0";
        }
    }
    if (prompt == "Enter Housecode (A-P):  >" || prompt == "Enter BASE HOUSECODE (A-P):  >") {
        if (rng.chance(10)) return rng.one_of(NONSENSE);
        const char letter = static_cast<char>((rng.chance(50) ? 'A' : 'a') + rng.pick(0, 15));
        return rng.chance(20) ? std::string(" ") + letter + " more" : std::string(1, letter);
    }
    if (prompt == "Enter Filename:  >") return rng.one_of(FILE_NAMES);
    if (prompt == "...Type <RETURN> to Continue..." || prompt == "...type <RETURN> for more...")
        return rng.chance(85) ? "" : rng.one_of(std::vector<std::string>{"x", "ab", "abc", "12"});
    const auto found = NUMBER_PROMPTS.find(prompt);
    if (found == NUMBER_PROMPTS.end()) {
        ADD_FAILURE() << "an unknown prompt: \"" << prompt << "\"";
        return "";
    }
    Bounds b = found->second;
    // Now and then a number that the table holds, as a user who has just read the list.
    if ((prompt == "Enter Event Number (0-127, -1 to Exit):  >" ||
         prompt == "Enter Event Number to Clear (0-127, -1 to Exit):  >") &&
        rng.chance(40)) {
        std::vector<int> defined;
        for (int n = 0; n < EVENT_SLOTS; ++n)
            if (!IS_VACANT(s.ctx.EVENT_TABLE[static_cast<std::size_t>(n)])) defined.push_back(n);
        if (!defined.empty()) {
            if (prompt == "Enter Event Number (0-127, -1 to Exit):  >") ++numbers_asked;
            return number_text(rng, rng.one_of(defined));
        }
    }
    if (prompt == "Enter Event Number (0-127, -1 to Exit):  >" &&
        (++numbers_asked > 3 || rng.chance(25)))
        return "-1";
    if (prompt == "Enter 1 to change selections, 2 to end selection:  >") {
        if (passes > 6) return "2";
        b = Bounds{rng.chance(25) ? 1 : 2, 2};
    }
    if (rng.chance(10)) return rng.one_of(NONSENSE);
    return number_text(rng, rng.pick(b.low, b.high));
}

bool RandomUser::read_line(std::string& line) {
    s.feed_check();
    EXPECT_TRUE(s.check.ok()) << s.check.fault();
    EXPECT_FALSE(said_exit) << "a read after selection 0";
    if (++reads > 20'000) {
        ADD_FAILURE() << "the session keeps asking: a dialogue does not end";
        return false;
    }
    s.aux.let_time_pass(s.rng.pick(0, 2000));
    const bool fresh = look_at_screen();
    const bool selecting = (prompt == "Enter Selection:  >" && (kind == 'D' || kind == 'U')) ||
                           prompt == "Enter 1 to change selections, 2 to end selection:  >";
    if (!selecting) passes = 0;
    if (fresh && prompt == "Enter Selection:  >" && kind == 'M') at_menu();
    line = answer();
    s.console.echo(line);
    return true;
}

std::uint64_t env_number(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text ? std::strtoull(text, nullptr, 10) : otherwise;
}

TEST(RandomSession, EveryDialogueLeavesTheCountTheTableAndTheScreenInOrder) {
    const std::uint64_t only = env_number("HALVO_RANDOM_SEED", 0);
    const std::uint64_t sessions = only ? 1 : env_number("HALVO_RANDOM_SESSIONS", 1000);
    int faults = 0;
    int menus = 0;
    for (std::uint64_t i = 1; i <= sessions; ++i) {
        const std::uint64_t seed = only ? only : i;
        Session s(seed);
        const int code = s.run();
        // With HALVO_RANDOM_SHOW set, the console and standard error of each session.
        if (std::getenv("HALVO_RANDOM_SHOW"))
            std::printf("%s\n--- seed %llu\n%s\n", s.console.bytes.c_str(),
                        static_cast<unsigned long long>(seed), s.errors.text.c_str());
        s.feed_check();
        EXPECT_EQ(code, EXIT_NORMAL);
        EXPECT_TRUE(s.user.said_exit);
        EXPECT_EQ(s.errors.text, "");
        EXPECT_TRUE(s.check.at_rest()) << s.check.fault();
        faults += s.faults_switched;
        menus += s.menus;
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "session with seed " << seed
                          << " failed; replay it with HALVO_RANDOM_SEED=" << seed;
            return;
        }
    }
    // The sessions must really have gone through menus and faults.
    EXPECT_GT(menus, static_cast<int>(sessions) * 3);
    if (sessions >= 20) {
        EXPECT_GT(faults, 0);
    }
}

} // namespace
} // namespace halvo::test
