// In-memory stand-ins for the program's ports, shared by the tests, the fuzzers and the
// benchmarks: consoles that record every byte into an H19 screen model, check the stream as it
// comes, or only count; a keyboard that types scripted lines; a scripted CP-290 and a counting
// pass-through to a real one; a pause that only records; printers and a file system in memory.
#pragma once

#include "platform/h19_screen.h"
#include "platform/ports.h"
#include "protocol/event.h"
#include "support/h19_stream_check.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvo::test {

using Bytes = std::vector<std::uint8_t>;

// The program's console. `bytes` is exactly what the program wrote; `screen` also shows the
// echo of typed lines, as the user's terminal would.
struct FakeConsole : TextOutput {
    std::string bytes;
    H19Screen screen;
    void put(std::string_view text) override;
    // The echo of a typed line: the characters and the CR LF of RETURN.
    void echo(std::string_view line);
};

// The program's console for the fuzzers: every byte, read by the strict H19 check as it comes.
struct CheckedConsole : TextOutput {
    std::string bytes;
    H19StreamCheck check;
    void put(std::string_view text) override {
        bytes.append(text);
        check.feed(text);
    }
};

// A console that only counts, so that a benchmark measures the program and not a screen model.
struct CountingOutput : TextOutput {
    std::size_t bytes = 0;
    void put(std::string_view text) override { bytes += text.size(); }
};

// Standard error.
struct FakeErrors : TextOutput {
    std::string text;
    void put(std::string_view bytes) override { text.append(bytes); }
};

// Types the queued lines, one per read, echoing each on the console's screen when it has one.
// When the lines run out the input ends. `on_read`, when set, is called before every read with
// the number of lines delivered so far; false ends the input there.
struct ScriptedKeyboard : Keyboard {
    ScriptedKeyboard() = default;
    explicit ScriptedKeyboard(FakeConsole& console) : console_(&console) {}
    std::deque<std::string> lines;
    int reads = 0; // lines delivered so far
    std::function<bool(int)> on_read;
    void type(std::initializer_list<std::string> more) { lines.insert(lines.end(), more); }
    bool read_line(std::string& line) override;

  private:
    FakeConsole* console_ = nullptr;
};

// A CP-290 that answers from a script. Each reply queued with `reply` is released when the
// program writes the command byte after a sync, so the purge cannot eat it; `noise` is waiting
// on the line at once. Every byte the program writes is recorded, one frame per command. A read
// with nothing to read throws LINK_ERROR, as a silent device does once the time limit passes.
struct ScriptedDevice : AuxDevice {
    std::vector<Bytes> frames;         // what the program wrote, a frame per command
    std::deque<Bytes> replies;         // answers still to come, one per command
    std::deque<std::uint8_t> readable; // bytes on the line now
    std::vector<AuxWait> waits;        // the limit of every read, in order
    bool refuse_open = false;
    bool is_open = false;
    int opens = 0;
    int closes = 0;

    void reply(Bytes bytes) { replies.push_back(std::move(bytes)); }
    void noise(const Bytes& bytes) { readable.insert(readable.end(), bytes.begin(), bytes.end()); }
    // Every byte written, all frames together.
    Bytes written() const;

    bool open(std::string_view name, std::string& error) override;
    void close() override;
    std::uint8_t read(AuxWait wait) override;
    void write(std::uint8_t byte) override;
    bool input_waiting() override { return !readable.empty(); }

  private:
    bool read_since_write_ = true;
    int ff_run_ = 0;
    bool in_command_ = false;
};

// Passes every byte through to another device and counts both directions.
struct CountingAux : AuxDevice {
    explicit CountingAux(AuxDevice& device) : device_(device) {}
    std::size_t written = 0;
    std::size_t read_bytes = 0;

    // Out of line, so that a profile can tell the device's cost from the program's.
    bool open(std::string_view name, std::string& error) override;
    void close() override;
    std::uint8_t read(AuxWait wait) override;
    void write(std::uint8_t byte) override;
    bool input_waiting() override;

  private:
    AuxDevice& device_;
};

// Records the waits and may act during one (keys typed meanwhile).
struct FakePause : Pause {
    std::vector<double> waits;
    std::function<void()> during;
    void wait(double seconds) override;
};

// The printer: records each print run; can refuse to open or fail its writes or its close.
struct FakePrinter : Printer, TextOutput {
    std::string text;
    int runs = 0;
    bool refuse_open = false;
    bool fail_writes = false;
    bool fail_close = false;
    bool open_now = false;

    TextOutput* open(std::string& error) override;
    bool close(std::string& error) override;
    void put(std::string_view bytes) override;
    bool failed() const override { return fail_writes; }
};

// A printer that takes every run and only counts it.
struct CountingPrinter : Printer {
    CountingOutput output;
    TextOutput* open(std::string&) override { return &output; }
    bool close(std::string&) override { return true; }
};

// Event files in memory, by name; a created file replaces the old one only when committed.
// Creates can be refused by name, and a write can be made to fail after a number of bytes (a
// full disk). A name not yet known is looked up once in `directory` when that is set.
struct MemoryFiles : EventFiles {
    std::string directory;
    std::map<std::string, Bytes> files;
    std::vector<std::string> refused; // names whose create or open fails
    long fail_write_after = -1;       // bytes a created file takes before its writes fail
    int read_error_after = -1;        // bytes an opened file gives before a read error
    std::vector<std::string> opened;  // every name asked for, in order

    std::unique_ptr<EventFileOut> create(const std::string& name, std::string& error) override;
    std::unique_ptr<EventFileIn> open(const std::string& name, std::string& error) override;
};

// Reads a whole file from the disk; false when it cannot be opened or read.
bool read_disk_file(const std::string& path, Bytes& bytes);

// The eight fields of a slot as the bytes they stand for, in the device's order.
Bytes fields_of(const TIMER_EVENT& event);
// Sixteen 0xFF followed by `bytes`: one whole frame as the program sends it.
Bytes framed(const Bytes& bytes);
// Six 0xFF and the status byte.
Bytes ack(std::uint8_t status = 1);
// An acknowledge followed by more bytes.
Bytes ack_then(const Bytes& more, std::uint8_t status = 1);
// The reply to a status request.
Bytes status_reply(std::uint8_t minute, std::uint8_t hour, std::uint8_t day_bit,
                   std::uint8_t housecode_code, std::uint8_t status = 1);
// The reply to an upload: 128 places, each one 0xFF or eight bytes, then a checksum byte.
Bytes upload_reply(const std::map<int, Bytes>& events, std::uint8_t status = 1);

} // namespace halvo::test
