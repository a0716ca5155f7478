// The program over its real serial code against a CP-290 that misbehaves: the simulated device
// on a pseudo-terminal with one fault per row. Each row says what the user must see (the
// reports), where the program must end up (the menu back, the exit code) and what the event
// table must hold afterwards, and whether it still agrees with the device's memory. Time limits
// are short (300 ms for a reply byte), so a silent device costs little real time.
#include "events/event_table.h"
#include "platform/posix/serial/serial_line.h"
#include "protocol/event_file_bytes.h"
#include "shell/halvo.h"
#include "shell/screens.h"
#include "support/cp290_pty.h"
#include "support/fakes.h"
#include "support/h19_stream_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvo::test {
namespace {

using sim::EventRecord;

constexpr int REPLY_LIMIT_MS = 300;
constexpr int SELF_TEST_LIMIT_MS = 400;

const std::string ILLEGAL_ACK = "\r\n     0\x1bp - Illegal Acknowledge\x1bq\x07";
const std::string NOT_RESPONDING_REPORT =
    "\r\n\x1bp" + std::string(NOT_RESPONDING) + "\x1bq\x07\r\n\r\n\x1bp...Type <RETURN>";
const std::string NO_DATA = "\x1bp*** STATUS: 0, - Interface contains no data! ***\x1bq\x07";

// Two events in the device at start: 3 NORMAL every day 6:30 A1 on, 100 TODAY Monday 22:00
// P16 dim 7.
const EventRecord EVENT_3{8, 0x7F, 6, 30, 0x80, 0x00, 0x60, 0x02};
const EventRecord EVENT_100{4, 0x01, 22, 0, 0x00, 0x01, 0xC0, 0x75};

// The keyboard lines that define event 5: NORMAL, every day, 23:59, all units, housecode A, on.
const std::vector<std::string> DEFINE_5 = {"4",  "5", "1", "0", "2", "23",
                                           "59", "0", "2", "A", "1", "-1"};
// A file of three events, in slots 1, 2 and 3.
Bytes three_events_file() {
    EventTable table{};
    for (TIMER_EVENT& slot : table) slot.MODE = VACANT;
    for (int n = 1; n <= 3; ++n)
        table[static_cast<std::size_t>(n)] =
            TIMER_EVENT{8, 0x1F, static_cast<std::uint16_t>(n), 15, 0x40, 0, 0xE0, 0x03};
    return ENCODE_EVENT_FILE(table);
}

struct Matrix;

struct Row {
    const char* name = "";
    // Before start-up: faults, a planned hang-up.
    std::function<void(Matrix&)> setup{};
    std::vector<std::string> keys{};
    // Things that happen just before keyboard read n (from 0), as while the user reads.
    std::map<int, std::function<void(Matrix&)>> before{};

    // What must show.
    int exit_code = 0;
    std::vector<std::string> shown{};     // on the console, byte for byte
    std::vector<std::string> not_shown{}; // nowhere on the console
    std::string last_status{};            // how the status row of the last menu begins
    std::string error{};                  // on standard error; {link} for the line's path
    std::vector<int> defined{};           // the table's defined slots at the end
    bool device_agrees = false;           // each slot as the device holds it
    std::function<void(Matrix&)> also{};  // anything else the row checks
    // False for a run that stops at start-up: the table is left as the cut-off upload had it.
    bool check_table = true;
};

// Types the row's lines; runs the row's events before the chosen reads.
struct HookedKeyboard : Keyboard {
    HookedKeyboard(ScriptedKeyboard& keys, Matrix& matrix) : keys(keys), matrix(matrix) {}
    ScriptedKeyboard& keys;
    Matrix& matrix;
    std::map<int, std::function<void(Matrix&)>> before;
    int read = 0;
    bool read_line(std::string& line) override {
        const auto event = before.find(read++);
        if (event != before.end()) event->second(matrix);
        return keys.read_line(line);
    }
};

struct Matrix {
    std::filesystem::path directory;
    std::string link;
    Cp290OnPty device;
    posix::SerialLine* line = nullptr;
    FakeConsole console;
    FakeErrors errors;
    ScriptedKeyboard keys{console};
    HookedKeyboard keyboard{keys, *this};
    FakePause pause;
    FakePrinter printer;
    MemoryFiles files;
    Context ctx{};

    Matrix() {
        directory =
            std::filesystem::temp_directory_path() / ("halvo-faults-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        link = (directory / "ttyCP290").string();
        sim::DeviceMemory memory;
        memory.has_data = true;
        memory.base_housecode = 0x60;
        memory.clock_ms = 7 * sim::HOUR_MS + 5 * sim::MINUTE_MS;
        memory.events[3] = EVENT_3;
        memory.events[100] = EVENT_100;
        device.with_device([&](sim::Cp290& d) { d.load(memory); });
        files.files["THREE.X10"] = three_events_file();
    }
    ~Matrix() { std::filesystem::remove_all(directory); }

    sim::Faults faults() {
        sim::Faults f;
        device.with_device([&](sim::Cp290& d) { f = d.faults(); });
        return f;
    }
    void set_faults(const std::function<void(sim::Faults&)>& change) {
        device.with_device([&](sim::Cp290& d) { change(d.faults()); });
    }
    // Puts a report on the line, as a timer event or a front-panel key would, and waits (at
    // most 400 ms) until the program's side of the line has it, so that the next command's
    // purge meets it. The line must be empty before: the wait sees only that something waits.
    void report_between_commands() {
        ASSERT_FALSE(line->input_waiting()) << "bytes left on the line by an earlier command";
        std::vector<std::uint8_t> report;
        device.with_device([&](sim::Cp290& d) { report = d.report(0x60, 0x80, 0x00, 0x02); });
        device.inject(report);
        for (int i = 0; i < 200 && !line->input_waiting(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(line->input_waiting()) << "the report did not reach the line";
    }

    int run() {
        std::string error;
        EXPECT_TRUE(device.start(link, error)) << error;
        posix::SerialLine serial(link, posix::SerialOptions{REPLY_LIMIT_MS, SELF_TEST_LIMIT_MS});
        line = &serial;
        Ports ports;
        ports.console = &console;
        ports.errors = &errors;
        ports.keyboard = &keyboard;
        ports.aux = &serial;
        ports.printer = &printer;
        ports.files = &files;
        ports.pause = &pause;
        ctx = MAKE_CONTEXT(ports);
        const int code = HALVO(ctx);
        line = nullptr;
        return code;
    }

    // The screen of the last menu, before selection 0 cleared it.
    H19Screen last_menu() const {
        H19Screen screen;
        const std::size_t last_clear = console.bytes.rfind("\x1b"
                                                           "E");
        screen.feed(std::string_view(console.bytes).substr(0, last_clear));
        return screen;
    }
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class FaultMatrix : public testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, ReportsTheFaultKeepsTheTableAndComesBackToTheMenu) {
    const Row& row = GetParam();
    Matrix m;
    if (row.setup) row.setup(m);
    for (const std::string& line : row.keys) m.keys.type({line});
    m.keyboard.before = row.before;

    EXPECT_EQ(m.run(), row.exit_code);
    EXPECT_TRUE(m.keys.lines.empty()) << "lines left untyped: " << m.keys.lines.size();

    std::string error = row.error;
    if (const std::size_t at = error.find("{link}"); at != std::string::npos)
        error.replace(at, 6, m.link);
    EXPECT_EQ(m.errors.text, error);
    for (const std::string& text : row.shown)
        EXPECT_NE(m.console.bytes.find(text), std::string::npos) << "not shown: " << text;
    for (const std::string& text : row.not_shown)
        EXPECT_EQ(m.console.bytes.find(text), std::string::npos) << "shown: " << text;

    H19StreamCheck check;
    check.feed(m.console.bytes);
    EXPECT_TRUE(check.at_rest()) << check.fault();

    if (!row.last_status.empty()) {
        const H19Screen menu = m.last_menu();
        EXPECT_EQ(menu.row_text(4).rfind(row.last_status, 0), 0u) << menu.row_text(4);
        EXPECT_EQ(menu.row_text(10), "             0 - Exit Program");
        EXPECT_EQ(menu.row_text(24), "            Enter Selection:  >");
    }

    std::vector<int> defined;
    for (int n = 0; n < EVENT_SLOTS; ++n)
        if (!IS_VACANT(m.ctx.EVENT_TABLE[static_cast<std::size_t>(n)])) defined.push_back(n);
    if (row.check_table) {
        EXPECT_EQ(defined, row.defined);
        EXPECT_EQ(m.ctx.EVENTS_USED, static_cast<int>(defined.size()));
    }
    if (row.device_agrees) {
        m.device.with_device([&](sim::Cp290& d) {
            for (int n = 0; n < EVENT_SLOTS; ++n) {
                const TIMER_EVENT& slot = m.ctx.EVENT_TABLE[static_cast<std::size_t>(n)];
                const EventRecord& place = d.event(n);
                ASSERT_EQ(IS_VACANT(slot), place.vacant()) << "event " << n;
                if (IS_VACANT(slot)) continue;
                const EventRecord held{static_cast<std::uint8_t>(slot.MODE),
                                       static_cast<std::uint8_t>(slot.DAYS),
                                       static_cast<std::uint8_t>(slot.HOUR),
                                       static_cast<std::uint8_t>(slot.MINUTE),
                                       static_cast<std::uint8_t>(slot.UNITS_1_8),
                                       static_cast<std::uint8_t>(slot.UNITS_9_16),
                                       static_cast<std::uint8_t>(slot.HOUSECODE_CODE),
                                       static_cast<std::uint8_t>(slot.LEVEL_FUNCTION)};
                EXPECT_EQ(held, place) << "event " << n;
            }
        });
    }
    if (row.also) row.also(m);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string STATUS_MON = "Day & Time: MON  7:0";

// The hour of event 3 damaged in the first `replies` uploads: it arrives as 23.
std::function<void(Matrix&)> corrupt_upload_hour(int replies) {
    return [replies](Matrix& m) {
        m.set_faults([replies](sim::Faults& f) {
            f.corrupt_byte = 7 + 3 + 2;
            f.corrupt_value = 23;
            f.only_command = 5;
            f.replies = replies;
        });
    };
}

const Row ROWS[] = {
    {.name = "SilentAtStartUp",
     .setup = [](Matrix& m) { m.set_faults([](sim::Faults& f) { f.silent = true; }); },
     .exit_code = EXIT_STOPPED,
     .error = "halvo: the CP-290 does not answer: no answer on {link} within 300 ms\n",
     .device_agrees = false,
     .check_table = false},
    {.name = "SilentDuringADialogue",
     // Set the clock: the device stops answering once the minutes are typed; the next menu
     // cannot ask it either.
     .keys = {"1", "3", "12", "30", "", "0"},
     .before = {{3, [](Matrix& m) { m.set_faults([](sim::Faults& f) { f.silent = true; }); }}},
     .exit_code = EXIT_NORMAL,
     .shown = {NOT_RESPONDING_REPORT},
     .last_status = std::string(NOT_RESPONDING),
     .defined = {3, 100},
     .device_agrees = true,
     .also =
         [](Matrix& m) {
             m.device.with_device([](sim::Cp290& d) { EXPECT_EQ(d.clock().hour, 7); });
         }},
    {.name = "ReplyCutShort",
     // Clear all events: the status request that starts the erase gets 3 bytes of its reply.
     // Nothing is erased, on either side; the next menu's status request is answered again.
     .keys = {"8", "1", "", "0"},
     .before = {{1,
                 [](Matrix& m) {
                     m.set_faults([](sim::Faults& f) {
                         f.short_reply = 3;
                         f.only_command = 4;
                         f.replies = 1;
                     });
                 }}},
     .exit_code = EXIT_NORMAL,
     .shown = {NOT_RESPONDING_REPORT},
     .not_shown = {"All Events Cleared..."},
     .last_status = STATUS_MON,
     .defined = {3, 100},
     .device_agrees = true},
    {.name = "ByteDropped",
     // Define an event: the status request after the mode loses its hour byte. The event is
     // abandoned before anything of it is written.
     .keys = {"4", "7", "1", "", "0"},
     .before = {{2,
                 [](Matrix& m) {
                     m.set_faults([](sim::Faults& f) {
                         f.drop_byte = 8;
                         f.only_command = 4;
                         f.replies = 1;
                     });
                 }}},
     .exit_code = EXIT_NORMAL,
     .shown = {NOT_RESPONDING_REPORT},
     .last_status = STATUS_MON,
     .defined = {3, 100},
     .device_agrees = true},
    {.name = "ByteCorruptedInTheUpload",
     // The hour of event 3 arrives as 23: the checksum shows it, and the upload sent once more
     // comes through whole.
     .setup = corrupt_upload_hour(1),
     .keys = {"0"},
     .exit_code = EXIT_NORMAL,
     .not_shown = {"Illegal Acknowledge", "Checksum", std::string(NOT_RESPONDING)},
     .last_status = STATUS_MON,
     .defined = {3, 100},
     .device_agrees = true},
    {.name = "ByteCorruptedInBothUploads",
     // Damaged the second time too: the table holds it as received, and the user is told.
     .setup = corrupt_upload_hour(2),
     .keys = {"", "0"},
     .exit_code = EXIT_NORMAL,
     .shown = {"\x1bY\x2b\x3a\x1bpUploading Timer Events...\x1bq\r\n\x1bp*** Upload Checksum "
               "Error - Events May Be Damaged ***\x1bq\x07\r\n\r\n\x1bp...Type <RETURN> to "
               "Continue...\x1bq"},
     .not_shown = {std::string(NOT_RESPONDING)},
     .last_status = STATUS_MON,
     .defined = {3, 100},
     .device_agrees = false,
     .also =
         [](Matrix& m) {
             EXPECT_EQ(m.ctx.EVENT_TABLE[3].HOUR, 23);
             m.device.with_device([](sim::Cp290& d) { EXPECT_EQ(d.event(3).hour, 6); });
         }},
    {.name = "BadAcknowledgeByte",
     // The second acknowledge byte of the event download is 0: reported, and the event is
     // defined all the same, in the table and in the device.
     .keys = concat(DEFINE_5, {"0"}),
     .before = {{1,
                 [](Matrix& m) {
                     m.set_faults([](sim::Faults& f) {
                         f.bad_ack_byte = 1;
                         f.bad_ack_value = 0;
                         f.only_command = 3;
                         f.replies = 1;
                     });
                 }}},
     .exit_code = EXIT_NORMAL,
     .shown = {ILLEGAL_ACK},
     .not_shown = {std::string(NOT_RESPONDING)},
     .last_status = STATUS_MON,
     .defined = {3, 5, 100},
     .device_agrees = true},
    {.name = "StatusZero",
     // A device that lost its memory: the menu says so; setting the base housecode reports the
     // zero status and empties the table.
     .setup = [](Matrix& m) { m.set_faults([](sim::Faults& f) { f.status_zero = true; }); },
     .keys = {"2", "1", "B", "", "0"},
     .exit_code = EXIT_NORMAL,
     .shown = {NO_DATA, "\r\n\x1bp*** Interface STATUS: 0 ***\x1bq\x07\r\nHousecode Download "
                        "Completed..."},
     .last_status = "*** STATUS: 0, - Interface contains no data! ***",
     .defined = {},
     .device_agrees = true,
     .also =
         [](Matrix& m) {
             m.device.with_device([](sim::Cp290& d) { EXPECT_EQ(d.base_housecode(), 0xE0); });
         }},
    {.name = "ReportsBetweenCommands",
     // A report waits on the line before the definition's status request, its download and the
     // next menu's status request: each purge takes it, and no command misreads it.
     .keys = concat(DEFINE_5, {"0"}),
     .before = {{0, [](Matrix& m) { m.report_between_commands(); }},
                {3, [](Matrix& m) { m.report_between_commands(); }},
                {11, [](Matrix& m) { m.report_between_commands(); }}},
     .exit_code = EXIT_NORMAL,
     .not_shown = {"Illegal Acknowledge", std::string(NOT_RESPONDING)},
     .last_status = STATUS_MON,
     .defined = {3, 5, 100},
     .device_agrees = true},
    {.name = "HungUpDuringTheUpload",
     .setup = [](Matrix& m) { m.device.hang_up_at(5, 1, 40); },
     .exit_code = EXIT_STOPPED,
     .error = "halvo: the CP-290 does not answer: the line to the CP-290 hung up ({link})\n",
     .device_agrees = false,
     .check_table = false},
    {.name = "HungUpDuringADownload",
     // The device has stored event 5 when the line goes; the table has it too, and the count.
     .setup = [](Matrix& m) { m.device.hang_up_at(3, 1, 0); },
     .keys = {"4", "5", "1", "0", "2", "23", "59", "0", "2", "A", "1", "", "0"},
     .exit_code = EXIT_NORMAL,
     .shown = {NOT_RESPONDING_REPORT},
     .last_status = std::string(NOT_RESPONDING),
     .defined = {3, 5, 100},
     .device_agrees = true},
    {.name = "HungUpDuringARestore",
     // The erase is through and event 1 is sent when the line goes during event 2's
     // download: the table holds what the device holds, events 1 and 2, and counts them.
     .setup = [](Matrix& m) { m.device.hang_up_at(3, 2, 0); },
     .keys = {"10", "THREE", "", "0"},
     .exit_code = EXIT_NORMAL,
     .shown = {"Downloading Events...", NOT_RESPONDING_REPORT},
     .not_shown = {"Timer Events Restored"},
     .last_status = std::string(NOT_RESPONDING),
     .defined = {1, 2},
     .device_agrees = true},
};

INSTANTIATE_TEST_SUITE_P(OverTheSerialLine, FaultMatrix, testing::ValuesIn(ROWS),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace halvo::test
