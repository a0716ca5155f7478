// `cp290 schedule` against the in-process simulated CP-290: the exact bytes an apply sends (one
// upload, then only the slots that differ), a dry run that sends nothing after the upload, and a
// wrong file that sends nothing at all.
#include "support/simulated_aux.h"
#include "tool/schedule/commands/schedule_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace halvo::tool {
namespace {

struct NoFiles : EventFiles {
    std::unique_ptr<EventFileOut> create(const std::string&, std::string& error) override {
        error = "no files here";
        return nullptr;
    }
    std::unique_ptr<EventFileIn> open(const std::string&, std::string& error) override {
        error = "no files here";
        return nullptr;
    }
};

struct TestHost : Host {
    sim::SimulatedAux aux{{}};
    NoFiles files_;
    LocalTime now() override { return {2025, 6, 18, WED, 12, 0, 0}; }
    bool stop_requested() override { return false; }
    void pause(double) override {}
    bool progress_wanted() override { return false; }
    ConfigFile read_config(const std::string& path) override {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::ostringstream text;
        text << in.rdbuf();
        return {ConfigFile::State::READ, text.str(), "", ""};
    }
    const char* env(const char*) override { return nullptr; }
    AuxDevice& open_device(const DeviceChoice&) override {
        std::string error;
        if (!aux.is_open()) aux.open("AUX", error);
        return aux;
    }
    EventFiles& files() override { return files_; }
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
    EXPECT_EQ(out_.str(), "applied: 3 to download (0, 1, 2), 0 to clear, 125 left alone\n");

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
    EXPECT_EQ(run({"schedule", "diff", file("a.schedule", week)}), 1);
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

    const std::string polar = file("polar.schedule", "normal daily sunrise A1 on\n");
    file("cp290.conf", "location = 69.65, 18.96\n");
    EXPECT_EQ(run({"schedule", "check", polar, "--date", "2025-06-21"}), 2);
    EXPECT_NE(err_.str().find(":1:14: no sunrise on 2025-06-21 at 69.65, 18.96: the sun stays up "
                              "all day (polar day)"),
              std::string::npos)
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

} // namespace
} // namespace halvo::tool
