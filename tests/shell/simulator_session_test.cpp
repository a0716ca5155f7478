// The whole program against the simulated CP-290, in-process: what the program believes the
// device holds must be what the device holds, after every dialogue.
#include "shell/halvo.h"

#include "events/event_table.h"
#include "protocol/event_file_bytes.h"
#include "support/fakes.h"
#include "support/simulated_aux.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace halvo::test {
namespace {

const std::string SELECTION_PROMPT = "\x1bY\x37\x2c\x1bpEnter Selection:  >\x1bq";

// Types the scripted lines; each time the menu is up, checks the table against the device.
// A hook runs before read n (from 0), as while the user reads; it may waive that read's check.
struct CheckingKeyboard : Keyboard {
    CheckingKeyboard(FakeConsole& console, sim::SimulatedAux& aux, const Context*& ctx)
        : console_(console), aux_(aux), ctx_(ctx) {}
    std::deque<std::string> lines;
    std::map<int, std::function<void(const Context&)>> before;
    bool waive_check = false;
    int menus_checked = 0;
    int reads = 0;

    bool read_line(std::string& line) override {
        waive_check = false;
        if (const auto hook = before.find(reads++); hook != before.end()) hook->second(*ctx_);
        const std::string& out = console_.bytes;
        if (!waive_check && out.size() >= SELECTION_PROMPT.size() &&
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

// The line to the simulated device, which it switches off as the program begins its `cut_at`th
// event download (command 3 after a sync): a device unplugged half-way through a command.
struct CuttingLine : AuxDevice {
    explicit CuttingLine(sim::SimulatedAux& aux) : aux(aux) {}
    sim::SimulatedAux& aux;
    int cut_at = -1;
    int downloads = 0;
    int ff_run = 0;

    bool open(std::string_view name, std::string& error) override { return aux.open(name, error); }
    void close() override { aux.close(); }
    std::uint8_t read(AuxWait wait) override { return aux.read(wait); }
    bool input_waiting() override { return aux.input_waiting(); }
    void write(std::uint8_t byte) override {
        if (byte != 0xFF) {
            if (ff_run >= 16 && byte == 3 && ++downloads == cut_at) aux.faults().silent = true;
            ff_run = 0;
        } else {
            ++ff_run;
        }
        aux.write(byte);
    }
};

struct SimulatorSession {
    FakeConsole console;
    FakeErrors errors;
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false, .self_test_delay_ms = 500}};
    CuttingLine line{aux};
    const Context* current = nullptr;
    CheckingKeyboard keyboard{console, aux, current};
    FakePause pause;
    FakePrinter printer;
    MemoryFiles files;

    // Times the upload screen was drawn.
    int uploads_shown() const {
        int shown = 0;
        const std::string message = "\x1bY\x2b\x3a\x1bpUploading Timer Events...\x1bq";
        for (std::size_t at = console.bytes.find(message); at != std::string::npos;
             at = console.bytes.find(message, at + 1))
            ++shown;
        return shown;
    }

    int run() {
        Ports ports;
        ports.console = &console;
        ports.errors = &errors;
        ports.keyboard = &keyboard;
        ports.aux = &line;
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

// Event 5 defined as NORMAL every day 23:59, all units, housecode A, on: the last line sends it.
const std::vector<std::string> DEFINE_5 = {"4", "5", "1", "0", "2", "23", "59", "0", "2", "A", "1"};

void switch_off(SimulatorSession& s, int before_read) {
    s.keyboard.before[before_read] = [&s](const Context&) { s.aux.faults().silent = true; };
}
void switch_on(SimulatorSession& s, int before_read) {
    s.keyboard.before[before_read] = [&s](const Context&) { s.aux.faults().silent = false; };
}

TEST(SimulatorSession, ADefineCutOffIsReadBackFromTheDeviceOnceItAnswers) {
    SimulatorSession s;
    s.keyboard.lines = {DEFINE_5.begin(), DEFINE_5.end()};
    s.keyboard.lines.insert(s.keyboard.lines.end(), {"", "0"});
    switch_off(s, 10); // the device hears nothing of the download
    switch_on(s, 11);  // while the user reads the not-responding report
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(s.keyboard.menus_checked, 2) << "the menus after start-up and after the report";
    EXPECT_EQ(s.uploads_shown(), 2);
    EXPECT_TRUE(s.aux.device().event(5).vacant());
    EXPECT_EQ(s.errors.text, "");
}

TEST(SimulatorSession, WhileTheDeviceIsSilentTheTableStaysAsItWas) {
    SimulatorSession s;
    s.keyboard.lines = {DEFINE_5.begin(), DEFINE_5.end()};
    // The not-responding report's pause, the clock set at the next menu, exit.
    s.keyboard.lines.insert(s.keyboard.lines.end(), {"", "1", "3", "7", "0", "0"});
    switch_off(s, 10);
    s.keyboard.before[12] = [&s](const Context& ctx) {
        // The menu after the report: the upload found no answer, and the status line says so.
        s.keyboard.waive_check = true;
        EXPECT_TRUE(ctx.TABLE_STALE);
        EXPECT_FALSE(IS_VACANT(ctx.EVENT_TABLE[5])) << "the table is what the define left";
        EXPECT_EQ(ctx.EVENTS_USED, 1);
        EXPECT_EQ(s.console.screen.row_text(4), "*** CP-290 Not Responding ***");
        s.aux.faults().silent = false;
    };
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(s.keyboard.menus_checked, 2) << "start-up and after the clock";
    EXPECT_EQ(s.uploads_shown(), 3) << "start-up, the silent attempt, the one that came through";
    EXPECT_EQ(s.aux.device().clock().day, 2);
}

TEST(SimulatorSession, ARestoreCutOffHalfWayIsReadBackFromTheDevice) {
    SimulatorSession s;
    sim::DeviceMemory memory;
    memory.has_data = true;
    memory.events[7] = sim::EventRecord{8, 0x7F, 6, 30, 0x80, 0x00, 0x60, 0x02};
    s.aux.device().load(memory);
    EventTable file = VACANT_TABLE();
    for (int n : {10, 20, 30, 40})
        file[static_cast<std::size_t>(n)] =
            TIMER_EVENT{8, 0x1F, static_cast<std::uint16_t>(n % 24), 15, 0x40, 0, 0xE0, 0x03};
    s.files.files["WEEK.X10"] = ENCODE_EVENT_FILE(file);
    s.line.cut_at = 3; // events 10 and 20 go through; 30 is lost on the way
    s.keyboard.lines = {"10", "WEEK", "", "0"};
    switch_on(s, 2);
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(s.keyboard.menus_checked, 2);
    EXPECT_EQ(s.uploads_shown(), 2);
    EXPECT_TRUE(s.aux.device().event(7).vacant()) << "the erase went through";
    EXPECT_FALSE(s.aux.device().event(20).vacant());
    EXPECT_TRUE(s.aux.device().event(30).vacant());
    EXPECT_NE(s.console.bytes.find("*** CP-290 Not Responding ***"), std::string::npos);
}

TEST(SimulatorSession, AnUploadDamagedTwiceIsReportedAndKeptAsReceived) {
    // Byte 9 of the reply is the hour of event 0 (after the acknowledge and its mode and days):
    // 6 arrives as 23, in the first upload or in both.
    for (const int damaged : {1, 2}) {
        SimulatorSession s;
        sim::DeviceMemory memory;
        memory.has_data = true;
        memory.events[0] = sim::EventRecord{8, 0x7F, 6, 30, 0x80, 0x00, 0x60, 0x02};
        s.aux.device().load(memory);
        sim::Faults& f = s.aux.faults();
        f.corrupt_byte = 9;
        f.corrupt_value = 23;
        f.only_command = 5;
        f.replies = damaged;
        s.keyboard.lines = {"0"};
        if (damaged == 2) {
            s.keyboard.lines.push_front("");
            s.keyboard.before[0] = [&s](const Context& ctx) {
                EXPECT_EQ(ctx.EVENT_TABLE[0].HOUR, 23) << "the second upload as received";
                EXPECT_EQ(ctx.EVENTS_USED, 1);
                const H19Screen& screen = s.console.screen;
                EXPECT_EQ(screen.row_text(12), std::string(26, ' ') + "Uploading Timer Events...");
                EXPECT_EQ(screen.row_text(13),
                          "*** Upload Checksum Error - Events May Be Damaged ***");
                EXPECT_TRUE(screen.reverse(13, 1, 53));
                EXPECT_EQ(screen.row_text(15), "...Type <RETURN> to Continue...");
                EXPECT_EQ(screen.bells(), 1);
            };
            s.keyboard.before[1] = [&s](const Context&) { s.keyboard.waive_check = true; };
        }
        EXPECT_EQ(s.run(), EXIT_NORMAL) << damaged;
        EXPECT_EQ(s.keyboard.menus_checked, damaged == 1 ? 1 : 0) << damaged;
        EXPECT_EQ(s.console.bytes.find("Checksum") != std::string::npos, damaged == 2) << damaged;
        // Two uploads and the menu's status request, each a sync and its command byte.
        EXPECT_EQ(s.aux.written().size(), 3u * 17) << damaged;
    }
}

} // namespace
} // namespace halvo::test
