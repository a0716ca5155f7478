// The whole program against the simulated CP-290, in-process: what the program believes the
// device holds must be what the device holds, after every dialogue.
#include "shell/halvo.h"

#include "events/event_table.h"
#include "support/simulated_aux.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo::test {
namespace {

const std::string SELECTION_PROMPT = "\x1bY\x37\x2c\x1bpEnter Selection:  >\x1bq";

// Types the scripted lines; each time the menu is up, checks the table against the device.
struct CheckingKeyboard : Keyboard {
    CheckingKeyboard(FakeConsole& console, sim::SimulatedAux& aux, const Context*& ctx)
        : console_(console), aux_(aux), ctx_(ctx) {}
    std::deque<std::string> lines;
    int menus_checked = 0;

    bool read_line(std::string& line) override {
        const std::string& out = console_.bytes;
        if (out.size() >= SELECTION_PROMPT.size() &&
            out.compare(out.size() - SELECTION_PROMPT.size(), SELECTION_PROMPT.size(),
                        SELECTION_PROMPT) == 0) {
            check();
            ++menus_checked;
        }
        if (lines.empty()) return false;
        line = lines.front();
        lines.pop_front();
        console_.echo(line);
        return true;
    }

    void check() const {
        const Context& ctx = *ctx_;
        int defined = 0;
        for (int n = 0; n < EVENT_SLOTS; ++n) {
            const TIMER_EVENT& slot = ctx.EVENT_TABLE[static_cast<std::size_t>(n)];
            const sim::EventRecord& place = aux_.device().event(n);
            ASSERT_EQ(IS_VACANT(slot), place.vacant()) << "event " << n;
            if (IS_VACANT(slot)) continue;
            ++defined;
            const std::array<std::uint8_t, 8> held = place.bytes();
            const std::uint16_t fields[8] = {
                slot.MODE,      slot.DAYS,       slot.HOUR,           slot.MINUTE,
                slot.UNITS_1_8, slot.UNITS_9_16, slot.HOUSECODE_CODE, slot.LEVEL_FUNCTION};
            for (int f = 0; f < 8; ++f)
                EXPECT_EQ(fields[f], held[static_cast<std::size_t>(f)])
                    << "event " << n << " field " << f;
        }
        EXPECT_EQ(ctx.EVENTS_USED, defined);
    }

  private:
    FakeConsole& console_;
    sim::SimulatedAux& aux_;
    const Context*& ctx_;
};

struct SimulatorSession {
    FakeConsole console;
    FakeErrors errors;
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false, .self_test_delay_ms = 500}};
    const Context* current = nullptr;
    CheckingKeyboard keyboard{console, aux, current};
    FakePause pause;
    FakePrinter printer;
    MemoryFiles files;

    int run() {
        Ports ports;
        ports.console = &console;
        ports.errors = &errors;
        ports.keyboard = &keyboard;
        ports.aux = &aux;
        ports.printer = &printer;
        ports.files = &files;
        ports.pause = &pause;
        Context ctx = MAKE_CONTEXT(ports);
        current = &ctx;
        int code = HALVO(ctx);
        current = nullptr;
        return code;
    }
};

TEST(SimulatorSession, TheTableMirrorsTheDeviceThroughEveryDialogue) {
    SimulatorSession s;
    s.keyboard.lines = {
        // Set the clock to Wednesday 7:00 and the base housecode to A.
        "1",
        "3",
        "7",
        "0",
        "2",
        "1",
        "A",
        "",
        // Three events: NORMAL on weekdays 7:05 A1 A3 on; SECURITY every day 22:30 B9 dim 7;
        // TOMORROW 6:00 P16 off.
        "4",
        "5",
        "1",
        "2",
        "1",
        "3",
        "1",
        "4",
        "1",
        "5",
        "1",
        "6",
        "2",
        "7",
        "5",
        "1",
        "1",
        "1",
        "3",
        "2",
        "A",
        "1",
        "10",
        "2",
        "0",
        "2",
        "22",
        "30",
        "9",
        "2",
        "B",
        "3",
        "7",
        "127",
        "4",
        "6",
        "0",
        "16",
        "2",
        "P",
        "2",
        "-1",
        // List them, save them, clear one, restore the file, clear all, restore again.
        "5",
        "",
        "9",
        "WEEK",
        "",
        "7",
        "10",
        "",
        "10",
        "WEEK",
        "",
        "8",
        "1",
        "",
        "10",
        "WEEK",
        "",
        // Redefine an event over a restored one, then run the self-test.
        "4",
        "5",
        "1",
        "1",
        "0",
        "2",
        "8",
        "15",
        "1",
        "2",
        "2",
        "A",
        "2",
        "-1",
        "11",
        "1",
        "",
        "0",
    };
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_TRUE(s.keyboard.lines.empty());
    EXPECT_EQ(s.keyboard.menus_checked, 12);
    EXPECT_EQ(s.errors.text, "");
    EXPECT_TRUE(s.files.files.count("WEEK.X10"));
    EXPECT_EQ(s.files.files["WEEK.X10"].size(), 2u * (128 + 7 * 3));
    for (int n = 0; n < EVENT_SLOTS; ++n)
        EXPECT_TRUE(s.aux.device().event(n).vacant()) << "the self-test erased event " << n;
}

} // namespace
} // namespace halvo::test
