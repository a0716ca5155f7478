// Small in-memory ports for the fuzz targets (the suites' fakes pull in the test framework):
// a console that records and checks the H19 stream, a keyboard of lines, a pause that counts,
// a printer and event files in memory. FUZZ_CHECK stops the run with a message, which the fuzzer
// records as a crash together with the input that caused it.
#pragma once

#include "platform/ports.h"
#include "support/h19_stream_check.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvo::fuzz {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* file, int line, const std::string& what);

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) ::halvo::fuzz::fail(__FILE__, __LINE__, (what));                         \
    } while (0)

// Everything the program wrote to the console, read by the strict H19 check as it comes.
struct RecordingConsole : TextOutput {
    std::string bytes;
    test::H19StreamCheck check;
    void put(std::string_view text) override {
        bytes.append(text);
        check.feed(text);
    }
};

struct NullOutput : TextOutput {
    void put(std::string_view) override {}
};

// Types the queued lines, one per read; then the input ends.
struct LineKeyboard : Keyboard {
    std::deque<std::string> lines;
    int reads = 0;
    bool read_line(std::string& line) override;
};

struct CountingPause : Pause {
    int waits = 0;
    void wait(double) override { ++waits; }
};

struct MemoryPrinter : Printer, TextOutput {
    std::string text;
    TextOutput* open(std::string&) override { return this; }
    bool close(std::string&) override { return true; }
    void put(std::string_view bytes) override { text.append(bytes); }
};

// Event files by name. A created file replaces the old one only when committed.
struct MemoryEventFiles : EventFiles {
    std::map<std::string, Bytes> files;
    std::unique_ptr<EventFileOut> create(const std::string& name, std::string& error) override;
    std::unique_ptr<EventFileIn> open(const std::string& name, std::string& error) override;
};

// Splits the fuzzer's bytes into keyboard lines at each LF; the piece after the last LF is a
// line too.
std::deque<std::string> split_lines(const std::uint8_t* data, std::size_t size);

} // namespace halvo::fuzz
