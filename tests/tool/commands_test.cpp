// cp290's commands against the in-process simulated CP-290: the exact frames each sends, the
// refusals that send nothing, the checks of what the device answers, and the JSON shapes.
#include "tool/tool_fixture.h"

#include "protocol/event_file_bytes.h"
#include "protocol/replies.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace halvo::tool::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each frame: sixteen 0xFF, then the command byte and its payload.
Bytes frames(std::initializer_list<Bytes> list) {
    // The frames are joined with nothing between them, because the tests compare the result with
    // everything the device was sent during a run. A lone {0x04} becomes 17 bytes.
    Bytes all;
    for (const Bytes& frame : list) {
        for (int i = 0; i < 16; ++i) all.push_back(0xFF);
        for (std::uint8_t byte : frame) all.push_back(byte);
    }
    return all;
}

struct FrameCase {
    std::vector<std::string> args;
    // Payload bytes with their checksum, which is the sum modulo 256 without the command byte. For
    // off A1,3,5-7 that is 0x03 + 0x60 + 0x00 + 0xAE = 0x111, sent as 0x11. In command 3 the two
    // address bytes are left out of the sum as well.
    Bytes expected;
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, EachCommandSendsExactlyItsFrames) {
    ToolOnSim t;
    const Outcome run = t.run(GetParam().args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The whole of what was written is compared, so an extra status request or a repeated frame
    // fails the case just as a wrong byte does.
    EXPECT_EQ(t.aux.written(), GetParam().expected);
}

// Unit bits run downwards from the top bit: unit 1 is 0x80 and unit 8 is 0x01 in one byte, unit 9
// is 0x80 and unit 16 is 0x01 in the other. Units 1, 3, 5, 6 and 7 so give 0x80 + 0x20 + 0x0E =
// 0xAE. A dim packs the level above the function: level 9 with function 5 is 0x95. An event's
// address is its slot times 8, low byte first: slot 40 is 320, or 0x0140, sent as 0x40, 0x01.
// Tomorrow from a Monday clock gives Tuesday's bit, 0x02.
INSTANTIATE_TEST_SUITE_P(
    Tool, Frames,
    ::testing::Values(
        // command, level-and-function, housecode, units 9-16, units 1-8, checksum
        FrameCase{{"on", "A1"}, frames({{0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}})},
        FrameCase{{"off", "A1,3,5-7"}, frames({{0x01, 0x03, 0x60, 0x00, 0xAE, 0x11}})},
        FrameCase{{"on", "a9,16"}, frames({{0x01, 0x02, 0x60, 0x81, 0x00, 0xE3}})},
        FrameCase{{"dim", "A5", "9"}, frames({{0x01, 0x95, 0x60, 0x00, 0x08, 0xFD}})},
        // Two arguments of one housecode make one command; another housecode its own.
        FrameCase{
            {"on", "A1", "B2", "A3"},
            frames({{0x01, 0x02, 0x60, 0x00, 0xA0, 0x02}, {0x01, 0x02, 0xE0, 0x00, 0x40, 0x22}})},
        // command 2: minute, hour, day bit, checksum
        FrameCase{{"setclock", "Tue", "16:34"}, frames({{0x02, 0x22, 0x10, 0x02, 0x34}})},
        FrameCase{{"base", "B", "--yes"}, frames({{0x00, 0xE0}})},
        // command 3: address low, high, mode, days, hour, minute, units 1-8, 9-16, housecode,
        // level-and-function, checksum
        FrameCase{
            {"event", "set", "5", "normal", "Mon-Fri", "07:00", "A1,3", "on"},
            frames({{0x03, 0x28, 0x00, 0x08, 0x1F, 0x07, 0x00, 0xA0, 0x00, 0x60, 0x02, 0x30}})},
        // today takes its day from the interface's clock (a fresh one: Monday)
        FrameCase{
            {"event", "set", "9", "today", "23:00", "A5", "dim", "9"},
            frames({{0x04},
                    {0x03, 0x48, 0x00, 0x04, 0x01, 0x17, 0x00, 0x08, 0x00, 0x60, 0x95, 0x19}})},
        FrameCase{
            {"event", "set", "40", "tomorrow", "06:30", "P16", "off"},
            frames({{0x04},
                    {0x03, 0x40, 0x01, 0x02, 0x02, 0x06, 0x1E, 0x00, 0x01, 0xC0, 0x03, 0xEC}})},
        FrameCase{{"event", "clear", "3", "127"},
                  frames({{0x03, 0x18, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                          {0x03, 0xF8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0}})},
        // every slot: the base housecode changed away and back
        FrameCase{{"event", "clear", "--all", "--yes"},
                  frames({{0x04}, {0x00, 0xE0}, {0x00, 0x60}})},
        FrameCase{{"info"}, frames({{0x04}})}, FrameCase{{"events"}, frames({{0x05}})}));

struct BadCase {
    std::vector<std::string> args;
    // A part of the message and not the whole of it: usually the kind of value and the word as it
    // was typed, so that the user can find the mistake in a long command line.
    std::string names; // what the message must say
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsRefusedWithExit2AndNothingSent) {
    ToolOnSim t;
    const Outcome run = t.run(GetParam().args);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(GetParam().names), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("cp290: ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(t.aux.written().empty());
    // Opening is counted apart from writing: arguments have to be checked before the port is
    // touched, so a typing error is reported even when the line is busy or absent.
    EXPECT_EQ(t.host.opens, 0);
}

// Besides malformed values, the cases cover commands that lack --yes (base, selftest, event clear
// --all), days given to a mode that sets its own, a missing or surplus level, and --sim-state
// without --sim. All of them share exit code 2 with an unknown command.
INSTANTIATE_TEST_SUITE_P(
    Tool, BadInput,
    ::testing::Values(
        BadCase{{"on", "Q1"}, "units 'Q1'"}, BadCase{{"on", "A17"}, "units 'A17': '17'"},
        BadCase{{"on", "A0"}, "'0' is not a unit 1-16"}, BadCase{{"off", "A7-5"}, "'7-5'"},
        BadCase{{"on", "A1", "porch"}, "units 'porch'"}, BadCase{{"on", "A1,,2"}, "units 'A1,,2'"},
        BadCase{{"dim", "A1", "16"}, "level '16'"}, BadCase{{"dim", "A1"}, "dim needs"},
        BadCase{{"setclock", "Tue", "24:00"}, "time '24:00'"},
        BadCase{{"setclock", "Tue", "7:5"}, "time '7:5'"},
        BadCase{{"setclock", "Xyz", "10:00"}, "day 'Xyz'"},
        BadCase{{"event", "set", "128", "normal", "daily", "07:00", "A1", "on"}, "slot '128'"},
        BadCase{{"event", "set", "5", "weekly", "daily", "07:00", "A1", "on"}, "mode 'weekly'"},
        BadCase{{"event", "set", "5", "normal", "Mon-Fox", "07:00", "A1", "on"}, "days 'Mon-Fox'"},
        BadCase{{"event", "set", "5", "today", "Mon", "07:00", "A1", "on"},
                "today takes no days ('Mon')"},
        BadCase{{"event", "set", "5", "tomorrow", "daily", "07:00", "A1", "on"},
                "tomorrow takes no days ('daily')"},
        BadCase{{"event", "set", "5", "normal", "daily", "07:00", "A1", "blink"},
                "function 'blink'"},
        BadCase{{"event", "set", "5", "normal", "daily", "07:00", "A1", "dim"}, "LEVEL"},
        BadCase{{"event", "set", "5", "normal", "daily", "07:00", "A1", "on", "3"}, "'3'"},
        BadCase{{"event", "clear", "x"}, "slot 'x'"}, BadCase{{"event", "clear", "--all"}, "--yes"},
        BadCase{{"base", "Q", "--yes"}, "housecode 'Q'"}, BadCase{{"base", "B"}, "--yes"},
        BadCase{{"selftest"}, "--yes"}, BadCase{{"--sim-speed", "fast", "info"}, "--sim-speed"},
        BadCase{{"frobnicate"}, "frobnicate"}, BadCase{{"--sim-state", "x", "info"}, "--sim"}));

// The command-line parser's refusals, in the tool's words: the whole message, then the help
// of the command the words were for.
TEST(Tool, AParserRefusalIsSaidInTheToolsWords) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A bad value for --wait or --sim-speed gets one line that says what is accepted. A wrong
    // shape of command line gets a second line pointing to the help, of the command if one was
    // given and of the program if not. The last case spells out the command list in its order, so
    // a change to that list has to be made here too.
    for (const Case& c : {
             Case{{"--wait", "abc", "info"}, "cp290: --wait abc: expected seconds, 0 to 86400\n"},
             Case{{"--wait", "-1", "info"}, "cp290: --wait -1: expected seconds, 0 to 86400\n"},
             Case{{"--sim-speed", "fast", "info"},
                  "cp290: --sim-speed fast: expected 600 or max\n"},
             Case{{"info", "--device"},
                  "cp290: info: --device needs a value\n"
                  "Run 'cp290 info --help' for the commands and their arguments.\n"},
             Case{{"event"},
                  "cp290: event needs one of its commands: set or clear\n"
                  "Run 'cp290 event --help' for the commands and their arguments.\n"},
             Case{{"save"},
                  "cp290: save needs FILE\n"
                  "Run 'cp290 save --help' for the commands and their arguments.\n"},
             Case{{"info", "extra"},
                  "cp290: info: unexpected argument 'extra'\n"
                  "Run 'cp290 info --help' for the commands and their arguments.\n"},
             Case{{},
                  "cp290: give a command: info, on, off, dim, setclock, events, event, "
                  "save, restore, backups, base, selftest or monitor\n"
                  "Run 'cp290 --help' for the commands and their arguments.\n"},
         }) {
        ToolOnSim t;
        const Outcome run = t.run(c.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(t.host.opens, 0);
    }
}

// Help for a command is its own: its options and, for schedule, each of its commands with
// their arguments; the whole program's list of commands comes only with cp290 --help.
TEST(Tool, EachCommandsHelpIsItsOwn) {
    ToolOnSim t;
    const Outcome top = t.run({"--help"});
    EXPECT_EQ(top.code, 0);
    EXPECT_NE(top.out.find("cp290 [OPTIONS] restore FILE [--raw]"), std::string::npos) << top.out;
    const Outcome restore = t.run({"restore", "--help"});
    EXPECT_NE(restore.out.find("--raw"), std::string::npos) << restore.out;
    const Outcome event = t.run({"event", "--help"});
    EXPECT_NE(event.out.find("clear"), std::string::npos) << event.out;
    // Both texts must lack the heading and a usage line of the program's own list. Looking for two
    // different marks catches the list even if one of them is reworded.
    for (const Outcome& own : {restore, event}) {
        EXPECT_EQ(own.code, 0);
        EXPECT_EQ(own.out.find("Commands:"), std::string::npos) << own.out;
        EXPECT_EQ(own.out.find("[OPTIONS] info"), std::string::npos) << own.out;
    }
}

TEST(Tool, WithoutAnyDeviceNamesAllThreePlacesAndSendsNothing) {
    ToolOnSim t;
    // The fake environment names a device by default, which is why other tests need no --device.
    // With it gone nothing is left to choose from, and the message has to name each place where
    // the user could set one.
    t.host.environment.erase("CP290_DEVICE");
    const Outcome run = t.run({"on", "A1"});
    EXPECT_EQ(run.code, 2);
    for (const char* place : {"--device", "CP290_DEVICE", "device ="})
        EXPECT_NE(run.err.find(place), std::string::npos) << run.err;
    EXPECT_EQ(t.host.opens, 0);
}

TEST(Tool, TheDeviceComesFromTheOptionThenTheEnvironment) {
    ToolOnSim t;
    EXPECT_EQ(t.run({"--device", "/dev/ttyS1", "info"}).code, 0);
    EXPECT_EQ(t.host.chosen.path, "/dev/ttyS1");
    // The same fixture runs again without the option: the path falls back to the environment's,
    // which shows that the earlier --device was not carried over from the run before.
    EXPECT_EQ(t.run({"info"}).code, 0);
    EXPECT_EQ(t.host.chosen.path, "/dev/ttyUSB0");
    EXPECT_EQ(t.run({"--sim", "--wait", "5", "info"}).code, 0);
    EXPECT_TRUE(t.host.chosen.sim);
    EXPECT_EQ(t.host.chosen.wait_seconds, 5);
    // The command is found after any mix of flags, options and their values.
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"--fresh", "--json", "--wait=7", "info"},
          {"--sim", "--fresh", "--sim-speed", "max", "--wait", "7", "info"},
          {"--", "info"}}) {
        const Outcome run = t.run(line);
        // The line that starts with "--" is the one expected to fail, with 2; the others put
        // flags, separate values and an = value before the command, and must still reach info.
        EXPECT_EQ(run.code, line.front() == "--" ? 2 : 0) << line.front() << ": " << run.err;
    }
}

TEST(Tool, ADamagedStatusReplyIsAskedForOnceMoreThenIsAnError) {
    ToolOnSim once;
    // Offsets count from 0 over the whole reply: the acknowledge takes bytes 0 to 6 (six 0xFF and
    // a status), the minute is byte 7 and the hour byte 8.
    once.aux.faults().corrupt_byte = 8; // the hour
    once.aux.faults().corrupt_value = 0x77;
    // One damaged reply, so the second request gets a good one and the command succeeds without a
    // word about the first. With 2, below, the repeat is damaged as well and the command gives up
    // after two requests, not three.
    once.aux.faults().replies = 1;
    const Outcome good = once.run({"--json", "info"});
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(nlohmann::json::parse(good.out)["hour"], 0);
    EXPECT_EQ(once.aux.written(), frames({{0x04}, {0x04}}));

    ToolOnSim twice;
    twice.aux.faults().corrupt_byte = 8;
    twice.aux.faults().corrupt_value = 0x77;
    twice.aux.faults().replies = 2;
    const Outcome bad = twice.run({"info"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("checksum"), std::string::npos) << bad.err;
    EXPECT_EQ(twice.aux.written(), frames({{0x04}, {0x04}}));
}

TEST(Tool, ADamagedUploadIsAskedForOnceMoreThenIsAnError) {
    ToolOnSim t;
    // The fault is tied to command 5, and no number of replies is set, so that the repeated upload
    // comes back damaged too.
    t.aux.faults().only_command = 5;
    // Seven bytes of acknowledge, then one byte for each of 128 vacant slots, put the checksum at
    // offset 135. The offset holds only while the table is empty, since a defined event takes 8
    // bytes.
    t.aux.faults().corrupt_byte = 7 + 128; // the checksum of an empty table
    t.aux.faults().corrupt_value = 0x55;
    const Outcome run = t.run({"events"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("upload"), std::string::npos) << run.err;
    EXPECT_EQ(t.aux.written(), frames({{0x05}, {0x05}}));
}

TEST(Tool, ASilentDeviceEndsTheCommandWithExit1) {
    // The self-test is allowed a longer wait than the others, so the check looks for the words
    // before the number of seconds. The waiting is in the simulated device's time and costs the
    // test none of its own.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"on", "A1"}, {"info"}, {"events"}, {"selftest", "--yes"}}) {
        ToolOnSim t;
        t.aux.faults().silent = true;
        const Outcome run = t.run(args);
        EXPECT_EQ(run.code, 1) << args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("did not answer within"), std::string::npos) << run.err;
    }
}

TEST(Tool, TheSelfTestSaysPassedOrFailedWithItsExitCode) {
    ToolOnSim passes;
    const Outcome good = passes.run({"selftest", "--yes"});
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.out, "passed\n");
    ToolOnSim fails;
    fails.aux.faults().self_test_result = 1;
    const Outcome bad = fails.run({"selftest", "--yes"});
    EXPECT_EQ(bad.code, 1);
    // A failed self-test still prints its verdict on standard output. That tells it from a device
    // that never answered, which also ends with 1 but leaves the output empty.
    EXPECT_EQ(bad.out, "failed\n");
}

TEST(Tool, InfoAndEventsGiveTheirJsonShapes) {
    ToolOnSim t;
    // The clock is set first because slot 9 below is a today event: its day is read from the
    // interface, and comes out as TUE only after this.
    ASSERT_EQ(t.run({"setclock", "Tue", "16:34"}).code, 0);
    ASSERT_EQ(t.run({"event", "set", "5", "normal", "Mon-Fri", "07:00", "A1,3", "on"}).code, 0);
    ASSERT_EQ(t.run({"event", "set", "9", "today", "23:00", "A5", "dim", "9"}).code, 0);
    ASSERT_EQ(t.run({"event", "set", "12", "security", "Sat,Sun", "21:15", "C16", "off"}).code, 0);

    EXPECT_EQ(nlohmann::json::parse(t.run({"--json", "info"}).out),
              nlohmann::json::parse(
                  R"({"day":"TUE","hour":16,"minute":34,"base_housecode":"A","status":1})"));
    // The level key appears with dim alone, and --json works on either side of the command: before
    // info, after events.
    EXPECT_EQ(nlohmann::json::parse(t.run({"events", "--json"}).out), nlohmann::json::parse(R"([
        {"slot":5,"mode":"normal","days":["MON","TUE","WED","THU","FRI"],"hour":7,"minute":0,
         "housecode":"A","units":[1,3],"function":"on"},
        {"slot":9,"mode":"today","days":["TUE"],"hour":23,"minute":0,"housecode":"A",
         "units":[5],"function":"dim","level":9},
        {"slot":12,"mode":"security","days":["SAT","SUN"],"hour":21,"minute":15,
         "housecode":"C","units":[16],"function":"off"}])"));
}

// A record restored with --raw holds values the device names not: each JSON key keeps its one
// type (the name, or null with the number beside it), and the list shows the numbers.
TEST(Tool, ARawRecordKeepsEachJsonKeysTypeAndListsItsNumbers) {
    EventTable table = VACANT_TABLE();
    table[3] = {MODE_NORMAL, 0x05, 7, 30, 0x80, 0, 0x60, FUNCTION_ON};
    // The fields are mode, days, hour, minute, units 1-8, units 9-16, housecode, level and
    // function. Days 0xAA has the bits of Tuesday, Thursday and Saturday plus the top bit, which
    // is no day, hence days_raw 170. Of 0x39 the low half is the function, 9, shown as
    // function_raw.
    table[4] = {49, 0xAA, 55, 166, 0x80, 0x01, 170, 0x39};
    ToolOnSim t;
    const auto file = ENCODE_EVENT_FILE(table);
    t.host.memory_files.files["odd.X10"] = Bytes(file.begin(), file.end());
    ASSERT_EQ(t.run({"restore", "odd.X10", "--raw"}).code, 0);

    const nlohmann::json list = nlohmann::json::parse(t.run({"--json", "events"}).out);
    EXPECT_EQ(list, nlohmann::json::parse(R"([
        {"slot":3,"mode":"normal","days":["MON","WED"],"hour":7,"minute":30,"housecode":"A",
         "units":[1],"function":"on"},
        {"slot":4,"mode":null,"mode_raw":49,"days":["TUE","THU","SAT"],"days_raw":170,"hour":55,
         "minute":166,"housecode":null,"housecode_raw":170,"units":[1,16],"function":null,
         "function_raw":9}])"));
    // The ordinary record in the same list has to keep plain strings: an odd neighbour must not
    // turn its keys into numbers or null.
    for (const char* key : {"mode", "housecode", "function"})
        EXPECT_EQ(list[0][key].type_name(), std::string("string")) << key;

    const std::string text = t.run({"events"}).out;
    EXPECT_NE(text.find("   4          49     T T S   55:166   1              6   170         9"),
              std::string::npos)
        << text;
}

TEST(Tool, EventsPrintsTheMenuProgramsColumns) {
    ToolOnSim t;
    // On the fixture's fresh clock it is Monday, so the tomorrow event in slot 9 shows under
    // Tuesday. Units appear as their last digit in their own column, with the tens in the heading
    // above, so 10 to 12 read 012.
    ASSERT_EQ(t.run({"event", "set", "5", "normal", "Mon-Fri", "07:00", "A1,3", "on"}).code, 0);
    ASSERT_EQ(t.run({"event", "set", "9", "tomorrow", "23:05", "A10-12", "dim", "9"}).code, 0);
    EXPECT_EQ(t.run({"events"}).out,
              "                     DAYS             UNITS -- 1111111  HOUSE                   \n"
              "EVENT     MODE     SMTWTFS    TIME    1234567890123456   CODE   FUNCTION   LEVEL\n"
              "   5      NORMAL    MTWTF     7:00a   1 3                  A        ON\n"
              "   9    TOMORROW     T       11:05p            012         A       DIM        9\n"
              "\n"
              "2 Events Used, 126 Vacant Events\n");
}

// The fake host's clock runs on by each pause (within the hour: enough here).
void clock_runs_with_pauses(FakeHost& host) {
    // The pause just made is the last one in the list, so the host must have recorded it before it
    // calls this. From second 53 a pause of 7 makes 60, which becomes the next minute and second
    // 0. Without this the clock would stand still, and setclock would see the old minute after its
    // wait.
    host.during_pause = [&host] {
        const int seconds = host.time.second + static_cast<int>(host.pauses.back());
        host.time.minute += seconds / 60;
        host.time.second = seconds % 60;
    };
}

TEST(Tool, SetclockSendsTheHostsTimeAtTheNextMinutesStart) {
    ToolOnSim t; // the host: Tuesday 16:34:53
    clock_runs_with_pauses(t.host);
    const Outcome run = t.run({"setclock"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Without a terminal the wait is a single pause of 60 - 53 = 7 seconds, and the frame carries
    // 16:35, the minute that begins when the pause ends, not the 16:34 at which the command was
    // typed.
    EXPECT_EQ(t.host.pauses, std::vector<double>{7});
    EXPECT_EQ(t.aux.written(), frames({{0x02, 0x23, 0x10, 0x02, 0x35}})); // TUE 16:35
    EXPECT_EQ(run.err, "");

    // On a terminal the wait counts down on one line, erased before the clock is set.
    ToolOnSim shown;
    shown.host.time.second = 57;
    shown.host.terminal = true;
    clock_runs_with_pauses(shown.host);
    const Outcome counted = shown.run({"setclock"});
    ASSERT_EQ(counted.code, 0) << counted.err;
    // With a terminal the three seconds from 57 are split into pauses of one, so that the line can
    // be rewritten between them. The last piece of the text returns to the line's start and erases
    // it.
    EXPECT_EQ(shown.host.pauses, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(counted.err, "\rcp290: setting the clock to TUE 16:35 in 3 s\033[K"
                           "\rcp290: setting the clock to TUE 16:35 in 2 s\033[K"
                           "\rcp290: setting the clock to TUE 16:35 in 1 s\033[K\r\033[K");
    EXPECT_EQ(shown.aux.written(), frames({{0x02, 0x23, 0x10, 0x02, 0x35}}));

    // At a minute's start, or with the time given, it sends at once.
    ToolOnSim at_once;
    // Second 0 is the edge of the wait: 60 - 0 would mean a full minute's pause, where the right
    // answer is none, with the current minute sent.
    at_once.host.time.second = 0;
    ASSERT_EQ(at_once.run({"setclock"}).code, 0);
    ASSERT_EQ(at_once.run({"setclock", "Sun", "23:59"}).code, 0);
    EXPECT_TRUE(at_once.host.pauses.empty());
    EXPECT_EQ(at_once.aux.written(),
              frames({{0x02, 0x22, 0x10, 0x02, 0x34}, {0x02, 0x3B, 0x17, 0x40, 0x92}}));
}

TEST(Tool, SetclockCheckSaysTheDifferenceWithAnExitCodeOfItsOwn) {
    ToolOnSim t; // the host: Tuesday 16:34:53
    ASSERT_EQ(t.run({"setclock", "Tue", "16:34"}).code, 0);
    const Outcome same = t.run({"setclock", "--check"});
    // The host stands at 16:34:53 and the interface was set to 16:34. Only whole minutes are
    // compared, so the 53 seconds make no difference.
    EXPECT_EQ(same.code, 0);
    EXPECT_EQ(same.out, "interface TUE 16:34, host TUE 16:34: the same minute\n");
    ASSERT_EQ(t.run({"setclock", "Tue", "16:31"}).code, 0);
    const Outcome behind = t.run({"setclock", "--check"});
    EXPECT_EQ(behind.code, 3);
    EXPECT_EQ(behind.out,
              "interface TUE 16:31, host TUE 16:34: the interface is 3 minutes behind\n");
    // Across the week's end: Sunday 23:59 is one minute behind Monday 00:00.
    t.host.time = {2026, 12, 28, MON, 0, 0, 5};
    // As minutes of a week that starts on Monday, Sunday 23:59 is 10079 and Monday 00:00 is 0. The
    // plain difference would be 10079 minutes ahead; the shorter way round the week is expected,
    // which is -1, negative for an interface that is behind.
    ASSERT_EQ(t.run({"setclock", "Sun", "23:59"}).code, 0);
    const Outcome json = t.run({"--json", "setclock", "--check"});
    EXPECT_EQ(json.code, 3);
    EXPECT_EQ(nlohmann::json::parse(json.out)["ahead_minutes"], -1);
}

Bytes report_bytes(std::uint8_t code, std::uint8_t function, std::uint16_t units) {
    // The units are given here as a set in which bit 0 is unit 1, the reverse of the order in the
    // frames: 0x0001 is unit 1, and 0x8003 is units 1, 2 and 16. The encoder puts them into the
    // order of the line.
    const auto report = ENCODE_REPORT(1, code, function, UnitSet{units}, 0x60);
    return Bytes(report.begin(), report.end());
}

TEST(Tool, MonitorPrintsEachReportAsOneJsonLineUntilStopped) {
    ToolOnSim t;
    // Noise before the first report is passed over.
    Bytes line = {0x13, 0xFF, 0x00};
    for (std::uint8_t byte : report_bytes(0x60, FUNCTION_ON, 0x0001)) line.push_back(byte);
    t.aux.device().send_unsolicited(line);
    // Monitor has no end of its own, so the fake host is told when to stop it; without this the
    // run would not return.
    t.host.stop_after = 4;
    t.host.during_pause = nullptr;
    const Outcome run = t.run({"--json", "monitor"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The whole output is parsed as one JSON value. A second line, or any trace of the three noise
    // bytes, would make the parser throw, so this also checks that just one report came out.
    EXPECT_EQ(nlohmann::json::parse(run.out),
              nlohmann::json::parse(
                  R"({"time":"2026-12-22T16:34:53","housecode":"A","units":[1],"function":"on"})"));
    EXPECT_TRUE(t.aux.written().empty()); // it only listens

    ToolOnSim text;
    text.aux.device().send_unsolicited(report_bytes(0xE0, FUNCTION_DIM_REPORTED, 0x8003));
    text.host.stop_after = 3;
    EXPECT_EQ(text.run({"monitor"}).out, "2026-12-22 16:34:53 B1,2,16 dim\n");
}

TEST(Tool, SaveWritesTheFileAndRestoreSendsItBack) {
    ToolOnSim t;
    ASSERT_EQ(t.run({"event", "set", "5", "normal", "Mon-Fri", "07:00", "A1,3", "on"}).code, 0);
    ASSERT_EQ(t.run({"save", "house.X10"}).code, 0);
    const Bytes saved = t.host.memory_files.files.at("house.X10");
    // One event of 8 bytes and 127 vacant slots of one byte make 135 values, and the file spends
    // two bytes on each: 270.
    EXPECT_EQ(saved.size(), 2u * (127 + 8));

    ToolOnSim other;
    other.host.memory_files.files["house.X10"] = saved;
    const Outcome run = other.run({"restore", "house.X10"});
    EXPECT_EQ(run.code, 0) << run.err;
    // A restore from a file clears the interface first: the status request finds the base
    // housecode, which is then changed to B and back to A. The download has to follow, because the
    // clearing would wipe it. Vacant slots are not sent, as they are vacant already.
    EXPECT_EQ(other.aux.written(),
              frames({{0x04},
                      {0x00, 0xE0},
                      {0x00, 0x60},
                      {0x03, 0x28, 0x00, 0x08, 0x1F, 0x07, 0x00, 0xA0, 0x00, 0x60, 0x02, 0x30}}));
}

TEST(Tool, RestoreRefusesABadFileBeforeSendingAnything) {
    EventTable table = VACANT_TABLE();
    table[7] = {MODE_NORMAL, EVERY_DAY, 24, 0, 0x80, 0, 0x60, FUNCTION_ON};
    // Encoded before the next two lines alter the table, so each file has a single fault: hour 24
    // with a good mode here, mode 5 with a good hour in the other.
    const auto out_of_range = ENCODE_EVENT_FILE(table);
    table[7].HOUR = 7;
    table[7].MODE = 5;
    const auto no_mode = ENCODE_EVENT_FILE(table);
    struct Case {
        Bytes file;
        std::vector<std::string> extra;
        int code;
        std::string says;
    };
    // A file twice over, or with text after its records, is refused as schedule export
    // --from refuses it; --raw sends the records and leaves the rest.
    Bytes with_text = out_of_range;
    for (char c : std::string("# notes\n")) with_text.push_back(static_cast<std::uint8_t>(c));
    Bytes twice = out_of_range;
    // The second copy is taken from the original and not from the vector being extended, since
    // inserting a vector's own range into itself is not allowed.
    twice.insert(twice.end(), out_of_range.begin(), out_of_range.end());
    for (const Case& c :
         {Case{out_of_range, {}, 2, "slot 7: hour 24"}, Case{no_mode, {}, 2, "slot 7: mode 5"},
          Case{Bytes(100, 0xFF),
               {},
               2,
               "f.X10: not an event file: it ends after 100 bytes, inside its 128 slot records\n"},
          Case{with_text,
               {},
               2,
               "f.X10: not an event file: 8 bytes follow its 128 slot records (--raw sends the "
               "records without them)\n"},
          Case{twice, {"--raw"}, 0, ""}, Case{with_text, {"--raw"}, 0, ""},
          Case{out_of_range, {"--raw"}, 0, ""}}) {
        ToolOnSim t;
        t.host.memory_files.files["f.X10"] = c.file;
        std::vector<std::string> args = {"restore", "f.X10"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome run = t.run(args);
        EXPECT_EQ(run.code, c.code) << run.err;
        if (c.code != 0) {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            // Restore begins with a status request and a clearing, so a file checked too late
            // would cost the user the events already stored. Nothing written at all means the
            // check came before the first frame.
            EXPECT_TRUE(t.aux.written().empty());
        } else {
            // The hour that was refused without --raw arrives unchanged. In the doubled file and
            // the one with text, the records at the front are what is sent.
            EXPECT_EQ(t.aux.device().event(7).hour, 24);
        }
    }
}

TEST(Tool, AliasesOfTheConfigFileAreUnits) {
    ToolOnSim t;
    // The tool looks the variable up in the fake host's environment, so the value of the test
    // process has to be copied there before the tool can find the file written to disk below.
    t.host.environment["XDG_CONFIG_HOME"] = std::getenv("XDG_CONFIG_HOME"); // the test's own
    std::filesystem::create_directories(t.host.environment["XDG_CONFIG_HOME"] + "/halvo");
    const std::string file = t.host.environment["XDG_CONFIG_HOME"] + "/halvo/cp290.conf";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the tool reads it. The misspelt key is on the fourth line, the number the warning
    // must give.
    std::ofstream(file) << "# the house\nporch = A3 lamp   # a light\ndownstairs = B1,2,5-7\n"
                           "mqtt_usr = me\n";
    // Any case names an alias; an unknown key is said, with its line, and the command runs.
    const Outcome run = t.run({"on", "PORCH", "Downstairs"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "cp290: " + file +
                           ":4: unknown key 'mqtt_usr' ignored; did you mean "
                           "mqtt_user?\n");
    // Porch is unit 3, 0x20, and the word after its units leaves no mark on the frame. Downstairs
    // is 0x80 + 0x40 + 0x0E = 0xCE in housecode B. The two housecodes make two frames, in the
    // order typed.
    EXPECT_EQ(t.aux.written(),
              frames({{0x01, 0x02, 0x60, 0x00, 0x20, 0x82}, {0x01, 0x02, 0xE0, 0x00, 0xCE, 0xB0}}));
}

TEST(Tool, ProgressGoesToATerminalOnlyAndLeavesTheOutputAlone) {
    ToolOnSim t;
    ASSERT_EQ(t.run({"event", "set", "5", "normal", "Mon-Fri", "07:00", "A1,3", "on"}).code, 0);
    ASSERT_EQ(t.run({"event", "set", "9", "today", "23:00", "A5", "dim", "9"}).code, 0);
    ASSERT_EQ(t.run({"save", "house.X10"}).code, 0);
    // This run without a terminal is the yardstick: the same command on a terminal must give the
    // same standard output byte for byte, so that it can be piped while progress shows.
    const Outcome quiet = t.run({"events", "--json"});
    ASSERT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(t.run({"restore", "house.X10"}).err, "");

    t.host.terminal = true;
    const Outcome shown = t.run({"events", "--json"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out, quiet.out);
    // A line a byte of the upload, rewritten in place: the bytes done of those still possible
    // (at first every slot may hold an event, 8 bytes), and their seconds at 60 bytes a second;
    // the last shows the whole, then the line is erased.
    // 126 vacant slots a byte each, two events of 8, the checksum: 143 lines, and the erasing.
    EXPECT_EQ(std::count(shown.err.begin(), shown.err.end(), '\r'), 143 + 1);
    // The most an upload can hold is 128 slots of 8 bytes and a checksum, 1025. A first byte that
    // marks slot 0 vacant leaves 1 + 127 * 8 + 1 = 1018, and the second 1011. The 1017 bytes still
    // to come take 16.95 seconds, shown as 17.
    const std::string start = "\rcp290: 1 of 1018 bytes, 17 s left\033[K\rcp290: 2 of 1011 bytes";
    EXPECT_EQ(shown.err.substr(0, start.size()), start);
    const std::string end = "\rcp290: 143 of 143 bytes, 0 s left\033[K\r\033[K";
    // Stops the test on a text that is too short, for which the subtraction below would wrap round
    // and substr would throw.
    ASSERT_GE(shown.err.size(), end.size());
    EXPECT_EQ(shown.err.substr(shown.err.size() - end.size()), end);

    // The restore counts its slots, each the 35 bytes of one download, 0.58 s.
    EXPECT_EQ(t.run({"restore", "house.X10"}).err,
              "\rcp290: 0 of 2 slots, 1 s left\033[K\rcp290: 1 of 2 slots, 1 s left\033[K"
              "\rcp290: 2 of 2 slots, 0 s left\033[K\r\033[K");
}

} // namespace
} // namespace halvo::tool::test
