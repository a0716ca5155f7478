// `cp290 schedule` against the in-process simulated CP-290: the exact bytes an apply sends (one
// upload, then only the slots that differ), a dry run that sends nothing after the upload, and a
// wrong file that sends nothing at all.
#include "platform/posix/files/event_files.h"
#include "support/fakes.h"
#include "support/simulated_aux.h"
#include "tool/cli/posix_host.h"
#include "tool/schedule/commands/schedule_commands.h"
#include "tool/schedule/sun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace halvo::tool {
namespace {

namespace sch = halvo::schedule;

struct TestHost : Host {
    sim::SimulatedAux aux{{}};
    posix::DiskFiles disk_;
    halvo::test::MemoryFiles memory_; // for a test that watches what is written, and where
    bool in_memory = false;
    // Noon of 2025-06-18 in UTC, the zone of the sun times.
    LocalTime now() override { return {2025, 6, 18, WED, 12, 0, 0}; }
    std::int64_t unix_seconds() override { return 1'750'248'000; }
    int utc_offset_minutes(std::int64_t) override { return 0; }
    bool stop_requested() override { return false; }
    void pause(double) override {}
    bool terminal = false;
    bool progress_wanted() override { return terminal; }
    ConfigFile read_config(const std::string& path) override {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::ostringstream text;
        text << in.rdbuf();
        return {ConfigFile::State::READ, text.str(), "", ""};
    }
    PosixHost disk_host{{}}; // files read as cp290 reads them
    bool read_file(const std::string& path, std::string& text, std::string& reason,
                   bool regular_only) override {
        return disk_host.read_file(path, text, reason, regular_only);
    }
    const char* env(const char*) override { return nullptr; }
    AuxDevice& open_device(const DeviceChoice&) override {
        std::string error;
        if (!aux.is_open()) aux.open("AUX", error);
        return aux;
    }
    EventFiles& files() override {
        if (in_memory) return memory_;
        return disk_;
    }
};

class ScheduleCommands : public testing::Test {
  protected:
    std::string file(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        std::ofstream(path) << text;
        return path.string();
    }
    int run(std::vector<std::string> args) {
        out_.str("");
        err_.str("");
        args.insert(args.begin(), {"--config", config_, "--sim"});
        return RUN_CP290(args, {TOOL_COMMANDS(), SCHEDULE_COMMANDS()}, host_, out_, err_);
    }
    void SetUp() override {
        std::filesystem::create_directories(dir_);
        config_ = file("cp290.conf", "porch = A3\nlocation = 52.37, 4.89\n");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // One folder per process and test: ctest runs the tests side by side.
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                                 ("halvo_schedule_" + std::to_string(getpid()) + "_" +
                                  testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string config_;
    TestHost host_;
    std::ostringstream out_, err_;
};

std::vector<std::uint8_t> frame(std::uint8_t command, std::initializer_list<std::uint8_t> payload) {
    std::vector<std::uint8_t> bytes(SYNC_BYTES, SYNC_BYTE);
    bytes.push_back(command);
    bytes.insert(bytes.end(), payload);
    return bytes;
}

TEST_F(ScheduleCommands, ApplySendsOneUploadThenOnlyTheSlotsThatDiffer) {
    const std::string week = "0 normal Mon-Fri 07:00 porch on\n"
                             "1 security daily 22:30 A1,2 off\n"
                             "2 normal Sat,Sun 06:00 A5 dim 9\n";
    ASSERT_EQ(run({"schedule", "apply", file("a.schedule", week)}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "applied: 3 to download (0-2), 0 to clear, 125 left alone\n");

    // Slot 1 moves a minute, slot 2 leaves the file.
    const std::string changed = "0 normal Mon-Fri 07:00 porch on\n"
                                "1 security daily 22:31 A1,2 off\n";
    const std::size_t before = host_.aux.written().size();
    ASSERT_EQ(run({"schedule", "apply", file("b.schedule", changed)}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "applied: 1 to download (1), 1 to clear (2), 126 left alone\n");
    std::vector<std::uint8_t> expected = frame(0x05, {});
    const auto download = frame(0x03, {0x08, 0x00,                           // slot 1
                                       0x09,                                 // security
                                       0x7F,                                 // daily
                                       22, 31,                               // 22:31
                                       0xC0, 0x00,                           // units 1, 2
                                       0x60,                                 // A
                                       0x03,                                 // off
                                       0xE0});                               // checksum
    const auto clear = frame(0x03, {0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // slot 2
    expected.insert(expected.end(), download.begin(), download.end());
    expected.insert(expected.end(), clear.begin(), clear.end());
    EXPECT_EQ(std::vector<std::uint8_t>(host_.aux.written().begin() + static_cast<long>(before),
                                        host_.aux.written().end()),
              expected);

    ASSERT_EQ(run({"schedule", "diff", file("b.schedule", changed)}), 0);
    EXPECT_EQ(out_.str(), "0 to download, 0 to clear, 128 left alone\n");
    // Differs: a code of its own, apart from 1 (the interface did not answer).
    EXPECT_EQ(run({"schedule", "diff", file("a.schedule", week)}), 3);
}

// On a terminal the whole apply is one progress line: the upload's bytes, then the slots sent,
// erased at the end, so the summary starts a clean line.
TEST_F(ScheduleCommands, ApplyShowsOneProgressLineForTheWholeJobAndErasesIt) {
    host_.terminal = true;
    ASSERT_EQ(run({"schedule", "apply",
                   file("a.schedule", "0 normal daily 07:00 A1 on\n"
                                      "1 normal daily 08:00 A1 off\n")}),
              0)
        << err_.str();
    EXPECT_EQ(out_.str(), "applied: 2 to download (0, 1), 0 to clear, 126 left alone\n");
    const std::string progress = err_.str();
    EXPECT_EQ(progress.rfind("\rcp290: 1 of 1018 bytes, 17 s left\033[K", 0), 0u) << progress;
    const std::string end = "\rcp290: 129 of 129 bytes, 0 s left\033[K"
                            "\rcp290: 0 of 2 slots, 1 s left\033[K"
                            "\rcp290: 1 of 2 slots, 1 s left\033[K\r\033[K";
    ASSERT_GE(progress.size(), end.size());
    EXPECT_EQ(progress.substr(progress.size() - end.size()), end);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\r'), 129 + 2 + 1);
}

// A schedule that cannot be read and an output that cannot be written are bad input: exit 2
// with the reason, never a fault of the program or of the interface.
TEST_F(ScheduleCommands, AFolderOrAnUnwritableOutputIsBadInputWithItsReason) {
    const std::string week = file("a.schedule", "0 normal daily 07:00 A1 on\n");
    EXPECT_EQ(run({"schedule", "check", dir_.string()}), 2);
    EXPECT_EQ(err_.str(), "cp290: cannot read " + dir_.string() + ": it is a folder, not a file\n");
    EXPECT_EQ(run({"schedule", "check", (dir_ / "none.schedule").string()}), 2);
    EXPECT_EQ(err_.str(), "cp290: cannot read " + (dir_ / "none.schedule").string() +
                              ": No such file or directory\n");
    EXPECT_EQ(run({"schedule", "convert", week, "/nonexistent-halvo/x.X10"}), 2);
    EXPECT_EQ(err_.str(),
              "cp290: cannot create /nonexistent-halvo/x.X10: No such file or directory\n");
    EXPECT_EQ(run({"schedule", "plot", week, "-o", dir_.string()}), 2);
    EXPECT_EQ(err_.str(), "cp290: " + dir_.string() + " is not a regular file\n");
    EXPECT_TRUE(host_.aux.written().empty());
}

// schedule --help lists its own commands with their arguments, not the whole program's.
TEST_F(ScheduleCommands, ScheduleHelpListsItsCommandsWithTheirArguments) {
    ASSERT_EQ(run({"schedule", "--help"}), 0);
    for (const char* line :
         {"cp290 schedule check FILE [--date YYYY-MM-DD]",
          "cp290 schedule apply FILE [--date YYYY-MM-DD] [--dry-run] "
          "[--keep-others]",
          "cp290 schedule convert IN OUT", "cp290 schedule plot [FILE | --device]"})
        EXPECT_NE(out_.str().find(line), std::string::npos) << line << "\n" << out_.str();
    EXPECT_EQ(out_.str().find("[OPTIONS] info"), std::string::npos) << out_.str();
    ASSERT_EQ(run({"schedule", "apply", "--help"}), 0);
    EXPECT_NE(out_.str().find("--keep-others"), std::string::npos) << out_.str();
    EXPECT_EQ(out_.str().find("Commands:"), std::string::npos) << out_.str();
}

TEST_F(ScheduleCommands, DryRunSendsNothingButTheUploadAndAWrongFileNothingAtAll) {
    const std::string week = "0 normal Mon-Fri 07:00 porch on\n";
    ASSERT_EQ(run({"schedule", "apply", "--dry-run", file("a.schedule", week)}), 0);
    EXPECT_EQ(out_.str(), "would apply: 1 to download (0), 0 to clear, 127 left alone\n");
    EXPECT_EQ(host_.aux.written(), frame(0x05, {}));

    const std::size_t before = host_.aux.written().size();
    const std::string bad = file("bad.schedule", "0 normal Mon-Fri 07:00 porch on\n"
                                                 "  normal daily 25:00 garage on\n");
    EXPECT_EQ(run({"schedule", "apply", bad}), 2);
    EXPECT_EQ(err_.str().find(bad + ":2:16: bad time \"25:00\" (HH:MM, sunrise, sunset+H:MM)\n"),
              0u)
        << err_.str();
    EXPECT_EQ(host_.aux.written().size(), before);
}

TEST_F(ScheduleCommands, ExportSaysEventsAsTheToolDoes) {
    ASSERT_EQ(run({"schedule", "apply",
                   file("a.schedule", "0 normal weekdays 07:00 A1,2 on\n"
                                      "3 tomorrow Sat 23:00 B1-3,16 dim 4\n")}),
              0)
        << err_.str();
    ASSERT_EQ(run({"--json", "events"}), 0) << err_.str();
    const std::string events = out_.str();
    ASSERT_EQ(run({"schedule", "export", "--format", "json"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), events);
    ASSERT_EQ(run({"schedule", "export"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "# slot mode      days            time          units        function\n"
                          "     0 normal    Mon-Fri         07:00         A1,2         on\n"
                          "     3 tomorrow  Sat             23:00         B1-3,16      dim 4\n");
}

// The interface keeps a field's low byte: mode 01FF would be a vacant slot there, never run, and
// sent again by every apply. Refused for the interface at its field; a file keeps it whole.
TEST_F(ScheduleCommands, ARawModeTheInterfaceHoldsAsVacantIsRefusedForTheInterfaceOnly) {
    const std::string odd = file("odd.schedule", "0 normal daily 07:00 A1 on\n"
                                                 "5   raw 01FF 7F 17 3B 80 00 60 02\n");
    const std::string says = odd + ":2:9: raw mode 01FF: the interface keeps its low byte FF, a "
                                   "vacant slot, so the event would never run; give the mode's "
                                   "low byte (0008 normal)\n";
    for (const char* command : {"apply", "diff", "check"}) {
        EXPECT_EQ(run({"schedule", command, odd}), 2) << command;
        EXPECT_EQ(err_.str().find(says), 0u) << command << ": " << err_.str();
    }
    EXPECT_TRUE(host_.aux.written().empty());

    const std::string x10 = (dir_ / "odd.X10").string();
    ASSERT_EQ(run({"schedule", "convert", odd, x10}), 0) << err_.str();
    ASSERT_EQ(run({"schedule", "export", "--from", x10}), 0) << err_.str();
    EXPECT_NE(out_.str().find("     5 raw       01FF 007F 0017 003B 0080 0000 0060 0002\n"),
              std::string::npos)
        << out_.str();
}

// The picture goes to standard output for `-o -`, else through the host's file replacement, made
// before the upload so a refused place costs no line time; a table's units take the config's alias.
TEST_F(ScheduleCommands, PlotWritesThroughTheFileReplacementOrToStandardOutput) {
    host_.in_memory = true;
    ASSERT_EQ(run({"schedule", "apply", file("a.schedule", "0 normal Mon-Fri 07:00 A3 on\n")}), 0)
        << err_.str();
    ASSERT_EQ(run({"schedule", "plot", "--device", "-o", "-"}), 0) << err_.str();
    const std::string svg = out_.str();
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find(">07:00 porch on</text>"), std::string::npos) << svg;
    EXPECT_TRUE(host_.memory_.opened.empty());

    ASSERT_EQ(run({"schedule", "plot", "--device", "-o", "week.svg"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(host_.memory_.opened, std::vector<std::string>{"week.svg"});
    const auto& bytes = host_.memory_.files["week.svg"];
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), svg);

    host_.memory_.refused.push_back("locked.svg");
    const std::size_t before = host_.aux.written().size();
    EXPECT_EQ(run({"schedule", "plot", "--device", "-o", "locked.svg"}), 2);
    EXPECT_NE(err_.str().find("locked.svg: Permission denied"), std::string::npos) << err_.str();
    EXPECT_EQ(host_.aux.written().size(), before);
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Written over its input, the schedule would come back as resolved text: comments, aliases and
// sun times gone. Any name of the input is refused before anything is written.
TEST_F(ScheduleCommands, ConvertRefusesToWriteOverItsInputByAnyName) {
    const std::string text = "# the porch\n0 normal daily sunset porch on\n";
    const std::string week = file("week.schedule", text);
    const auto link = dir_ / "link.schedule";
    const auto hard = dir_ / "hard.schedule";
    std::filesystem::create_symlink(week, link);
    std::filesystem::create_hard_link(week, hard);
    std::filesystem::create_directories(dir_ / "sub");
    const std::string around = (dir_ / "sub" / ".." / "week.schedule").string();
    for (const std::string& out : {week, link.string(), hard.string(), around}) {
        EXPECT_EQ(run({"schedule", "convert", week, out}), 2) << out;
        EXPECT_NE(
            err_.str().find("schedule convert: " + week + " and " + out + " are the same file"),
            std::string::npos)
            << err_.str();
        EXPECT_EQ(contents(week), text) << out;
    }
    // Through the link the other way round too, and to another format of the same file.
    EXPECT_EQ(run({"schedule", "convert", link.string(), week}), 2);
    EXPECT_EQ(contents(week), text);
    EXPECT_EQ(run({"schedule", "convert", week, (dir_ / "week.csv").string()}), 0) << err_.str();
}

// The new file takes the old one's place in one rename: a reader holding the old file keeps it
// whole, where a write through the old file would change it under the reader.
TEST_F(ScheduleCommands, ConvertReplacesTheOutputWhole) {
    const std::string week = file("week.schedule", "0 normal daily 07:00 A1 on\n");
    const std::string out = file("week.csv", "old contents\n");
    const auto held = dir_ / "held.csv";
    std::filesystem::create_hard_link(out, held);
    ASSERT_EQ(run({"schedule", "convert", week, out}), 0) << err_.str();
    EXPECT_EQ(contents(held.string()), "old contents\n");
    EXPECT_EQ(contents(out), "slot,mode,days,time,units,function,level,raw\n"
                             "0,normal,daily,07:00,A1,on,,\n");
}

// Every fault of a file at once, in line order, whichever stage finds it: the words, the slots,
// the day's sun and what the interface can hold.
TEST_F(ScheduleCommands, EveryErrorOfAFileIsToldAtOnce) {
    const std::string bad = file("bad.schedule", "0 normal daily 07:00 A1 on\n"
                                                 "0 normal daily 08:00 A2 on\n"
                                                 "normal daily 25:00 A3 on\n"
                                                 "normal daily sunset+5:00 A4 off\n"
                                                 "5 raw 01FF 7F 17 3B 80 00 60 02\n");
    for (const char* command : {"check", "apply"}) {
        EXPECT_EQ(run({"schedule", command, bad, "--date", "2025-06-18"}), 2) << command;
        EXPECT_EQ(err_.str(), bad + ":2:1: slot 0 is used twice (also on line 1)\n" + bad +
                                  ":3:14: bad time \"25:00\" (HH:MM, sunrise, sunset+H:MM)\n" +
                                  bad + ":4:14: sunset+5:00 on 2025-06-18 falls outside the day\n" +
                                  bad +
                                  ":5:7: raw mode 01FF: the interface keeps its low byte FF, a "
                                  "vacant slot, so the event would never run; give the mode's "
                                  "low byte (0008 normal)\n"
                                  "cp290: nothing was sent: 4 errors in " +
                                  bad + "\n")
            << command;
    }
    EXPECT_TRUE(host_.aux.written().empty());
}

// A sun event the date does not have (polar day) leaves its line's slot vacant with a warning at
// the line; the rest is applied. The slot is the file's, so --keep-others clears it too.
TEST_F(ScheduleCommands, ADayWithoutTheSunEventLeavesThatSlotVacantAndAppliesTheRest) {
    file("cp290.conf", "location = 69.65, 18.96\n");
    ASSERT_EQ(run({"event", "set", "3", "normal", "daily", "06:00", "A2", "on"}), 0);
    ASSERT_EQ(run({"event", "set", "9", "normal", "daily", "22:00", "A9", "on"}), 0);
    const std::string polar = file("polar.schedule", "0 normal daily 07:00 A1 on\n"
                                                     "3 normal daily sunrise A2 on\n"
                                                     "  normal daily sunset A3 off\n");
    const std::string warned =
        polar +
        ":2:16: warning: no sunrise on 2025-06-21 at 69.65, 18.96: the sun stays up all day "
        "(polar day); slot 3 stays vacant for the date\n" +
        polar +
        ":3:16: warning: no sunset on 2025-06-21 at 69.65, 18.96: the sun stays up all day "
        "(polar day); its slot stays vacant for the date\n";
    ASSERT_EQ(run({"schedule", "check", polar, "--date", "2025-06-21"}), 0);
    EXPECT_EQ(err_.str(), warned);
    EXPECT_EQ(out_.str(), "# resolved for 2025-06-21\n"
                          "# slot mode      days            time          units        function\n"
                          "     0 normal    daily           07:00         A1           on\n");
    ASSERT_EQ(run({"schedule", "apply", "--keep-others", polar, "--date", "2025-06-21"}), 0);
    EXPECT_EQ(err_.str(), warned);
    EXPECT_EQ(out_.str(), "applied: 1 to download (0), 1 to clear (3), 126 left alone\n");
    ASSERT_EQ(run({"schedule", "export"}), 0);
    EXPECT_EQ(out_.str(), "# slot mode      days            time          units        function\n"
                          "     0 normal    daily           07:00         A1           on\n"
                          "     9 normal    daily           22:00         A9           on\n");
}

TEST_F(ScheduleCommands, CheckShowsTheDrawnTimeOfAWindowAndApplySaysItIsFixedUntilTheNext) {
    const std::string away = file("away.schedule", "4 normal daily random 18:30-22:00 A3 on\n");
    ASSERT_EQ(run({"schedule", "check", away, "--date", "2025-06-21"}), 0);
    const std::string checked = out_.str();
    const std::string columns = "     4 normal    daily           ";
    const std::size_t at = checked.find(columns);
    ASSERT_NE(at, std::string::npos) << checked;
    const std::string drawn = checked.substr(at + columns.size(), 5);
    EXPECT_GE(drawn, "18:30");
    EXPECT_LE(drawn, "22:00");
    EXPECT_NE(checked.find("# random 18:30-22:00\n"), std::string::npos) << checked;
    ASSERT_EQ(run({"schedule", "apply", away, "--date", "2025-06-21"}), 0);
    EXPECT_EQ(err_.str(), away + ":1:23: note: random 18:30-22:00 drawn as " + drawn +
                              " for 2025-06-21; the interface keeps that time until the next "
                              "apply\n");
    ASSERT_EQ(run({"schedule", "export"}), 0);
    EXPECT_NE(out_.str().find("     4 normal    daily           " + drawn), std::string::npos);
}

// --keep-others: a line without a slot takes one free on the interface, never an event of the
// interface's own; once there it stays in its slot. A numbered line over another event says so.
TEST_F(ScheduleCommands, KeepOthersPlacesNewLinesBesideTheInterfacesOwnEvents) {
    ASSERT_EQ(run({"event", "set", "0", "normal", "Mon", "07:00", "A1", "on"}), 0);
    ASSERT_EQ(run({"event", "set", "1", "normal", "Tue", "07:00", "A1", "off"}), 0);
    const std::string sat = file("sat.schedule", "normal Sat 08:00 B2 on\n");
    EXPECT_EQ(run({"schedule", "diff", "--keep-others", sat}), EXIT_DIFFERS);
    EXPECT_EQ(out_.str(),
              "download      2 normal    Sat             08:00         B2           on\n"
              "1 to download (2), 0 to clear, 127 left alone\n");
    ASSERT_EQ(run({"schedule", "apply", "--keep-others", sat}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "applied: 1 to download (2), 0 to clear, 127 left alone\n");
    EXPECT_EQ(run({"schedule", "diff", "--keep-others", sat}), 0) << out_.str();

    const std::string numbered = file("numbered.schedule", "0 normal Sun 09:00 C3 on\n"
                                                           "1 normal Tue 07:30 A1 off\n"
                                                           "normal Sat 08:00 B2 on\n");
    EXPECT_EQ(run({"schedule", "diff", "--keep-others", numbered}), EXIT_DIFFERS);
    EXPECT_EQ(out_.str(),
              "download      0 normal    Sun             09:00         C3           on"
              "  # replaces normal Mon 07:00 A1 on\n"
              "download      1 normal    Tue             07:30         A1           off\n"
              "2 to download (0, 1), 0 to clear, 126 left alone\n");
    ASSERT_EQ(run({"schedule", "export"}), 0);
    EXPECT_EQ(out_.str(), "# slot mode      days            time          units        function\n"
                          "     0 normal    Mon             07:00         A1           on\n"
                          "     1 normal    Tue             07:00         A1           off\n"
                          "     2 normal    Sat             08:00         B2           on\n");
}

// A sun time moves from day to day: applied daily with --keep-others, its line keeps the slot of
// its earlier event instead of taking a new one each day.
TEST_F(ScheduleCommands, KeepOthersMovesASunTimeWithinItsOwnSlot) {
    ASSERT_EQ(run({"event", "set", "0", "normal", "daily", "21:50", "A5", "off"}), 0);
    const std::string evening = file("evening.schedule", "normal daily sunset A5 on\n");
    ASSERT_EQ(run({"schedule", "apply", "--keep-others", evening, "--date", "2025-06-01"}), 0);
    EXPECT_EQ(out_.str(), "applied: 1 to download (1), 0 to clear, 127 left alone\n");
    ASSERT_EQ(run({"schedule", "apply", "--keep-others", evening, "--date", "2025-06-08"}), 0);
    EXPECT_EQ(out_.str(), "applied: 1 to download (1), 0 to clear, 127 left alone\n");
    sch::Polar polar = sch::Polar::NONE;
    const auto sunset = sch::SUN_LOCAL_MINUTES(
        sch::Sun::SUNSET, *sch::DATE_OF("2025-06-08"), {52.37, 4.89},
        [](std::int64_t) { return 0; }, polar);
    ASSERT_TRUE(sunset);
    ASSERT_EQ(run({"schedule", "export"}), 0);
    EXPECT_EQ(out_.str(), "# slot mode      days            time          units        function\n"
                          "     0 normal    daily           21:50         A5           off\n"
                          "     1 normal    daily           " +
                              sch::TIME_WORD({sch::Sun::NONE, *sunset}) +
                              "         A5           on\n");
}

} // namespace
} // namespace halvo::tool
