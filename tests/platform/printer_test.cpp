// The printer destinations: a file appended to, a print command fed through a pipe, and every
// way a print run fails, reported with its reason.
#include "platform/posix/printer/printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace halvo::posix {
namespace {

struct PrinterTest : testing::Test {
    std::filesystem::path directory;

    void SetUp() override {
        directory =
            std::filesystem::temp_directory_path() / ("halvo-printer-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string path(const std::string& name) const { return (directory / name).string(); }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // One print run of `text`; the close's verdict, with its reason in `error`.
    static bool print(PrintDestination& printer, const std::string& text, std::string& error) {
        TextOutput* out = printer.open(error);
        if (out == nullptr) return false;
        out->put(text);
        return printer.close(error);
    }
};

TEST_F(PrinterTest, AFileGetsEachRunAppendedAsWritten) {
    const std::string file = path("lst.txt");
    std::ofstream(file) << "earlier\r\n";
    PrintDestination printer(file);
    std::string error;
    EXPECT_TRUE(print(printer, "EVENT     MODE\r\n\r\n   5      NORMAL", error)) << error;
    EXPECT_TRUE(print(printer, "\r\n0 Events Used, 128 Vacant Events\r\n\r\n", error)) << error;
    EXPECT_EQ(contents(file), "earlier\r\nEVENT     MODE\r\n\r\n   5      NORMAL"
                              "\r\n0 Events Used, 128 Vacant Events\r\n\r\n");
}

TEST_F(PrinterTest, ACommandGetsTheRunOnItsInputAndItsOwnChatterIsKeptOffTheScreen) {
    const std::string file = path("piped.txt");
    // `lp` says "request id is ..." on its standard output: that must not reach the terminal.
    PrintDestination printer("|echo request id is lp-42; cat > '" + file + "'");
    const std::string list = std::string("header\r\n") + std::string(100000, 'x') + "\r\n";
    testing::internal::CaptureStdout();
    std::string error;
    const bool printed = print(printer, list, error);
    const std::string on_screen = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printed) << error;
    EXPECT_EQ(contents(file), list);
    EXPECT_EQ(on_screen, "");
}

TEST_F(PrinterTest, AFailedPrintCommandIsReportedWithWhatItSaid) {
    struct Case {
        std::string command;
        std::string error;
    };
    const Case cases[] = {
        {"|echo 'lp: Error - no default destination available.' >&2; exit 1",
         "the print command \"echo 'lp: Error - no default destination available.' >&2; "
         "exit 1\" failed (exit status 1): lp: Error - no default destination available."},
        {"|exit 3", "the print command \"exit 3\" failed (exit status 3)"},
        {"|kill -9 $$", "the print command \"kill -9 $$\" was ended by signal 9"},
        // What a command says is shown on the H19 screen: no escape sequence gets through.
        {"|printf 'jam\\033[2J\\n' >&2; exit 2",
         "the print command \"printf 'jam\\033[2J\\n' >&2; exit 2\" failed (exit status 2): "
         "jam?[2J"},
    };
    for (const Case& c : cases) {
        PrintDestination printer(c.command);
        std::string error;
        EXPECT_FALSE(print(printer, "line\r\n", error)) << c.command;
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(PrinterTest, ACommandThatStopsReadingFailsTheWritesNotTheProgram) {
    // The pipe fills, the command ends without reading: the writes meet a closed pipe, which
    // would end the whole program with SIGPIPE if it were not held off.
    PrintDestination printer("|exit 0");
    std::string error;
    TextOutput* out = printer.open(error);
    ASSERT_NE(out, nullptr) << error;
    out->put(std::string(1 << 20, 'x'));
    EXPECT_TRUE(out->failed());
    EXPECT_FALSE(printer.close(error));
    EXPECT_EQ(error, "the print command \"exit 0\" did not take the whole list: Broken pipe");
}

TEST_F(PrinterTest, ADestinationThatCannotBeOpenedIsReported) {
    const std::string missing = path("no-such-dir/lst.txt");
    struct Case {
        std::string destination;
        std::string error;
    };
    for (const Case& c :
         {Case{missing, "cannot open " + missing + ": No such file or directory"},
          Case{directory.string(), "cannot open " + directory.string() + ": Is a directory"}}) {
        PrintDestination printer(c.destination);
        std::string error;
        EXPECT_EQ(printer.open(error), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(printer.close(error)) << "no run was open";
    }
}

TEST_F(PrinterTest, AFullDiskIsReportedAtTheClose) {
    PrintDestination printer("/dev/full");
    std::string error;
    TextOutput* out = printer.open(error);
    ASSERT_NE(out, nullptr) << error;
    out->put("line\r\n");
    EXPECT_TRUE(out->failed());
    EXPECT_FALSE(printer.close(error));
    EXPECT_EQ(error, "cannot write to /dev/full: No space left on device");
}

} // namespace
} // namespace halvo::posix
