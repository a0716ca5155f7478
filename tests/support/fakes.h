// In-memory stand-ins for the program's ports, for tests: a console that records every byte and
// feeds an H19 screen model, a keyboard that types scripted lines, a scripted CP-290, a pause that
// only counts, a printer and a file system in memory.
#pragma once

#include "protocol/event.h"
#include "platform/h19_screen.h"
#include "platform/ports.h"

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

// Standard error.
struct FakeErrors : TextOutput {
    std::string text;
    void put(std::string_view bytes) override { text.append(bytes); }
};

// Types the queued lines, one per read, echoing each on the console's screen. When the lines
// run out the input ends.
struct ScriptedKeyboard : Keyboard {
    explicit ScriptedKeyboard(FakeConsole& console) : console_(console) {}
    std::deque<std::string> lines;
    int reads = 0; // lines delivered so far
    void type(std::initializer_list<std::string> more) { lines.insert(lines.end(), more); }
    bool read_line(std::string& line) override;

  private:
    FakeConsole& console_;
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

// Counts the waits and may act during one (keys typed meanwhile).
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

// Event files in memory, by name. Creates can be refused by name, and a write can be made to
// fail after a number of bytes (a full disk).
struct MemoryFiles : EventFiles {
    std::map<std::string, Bytes> files;
    std::vector<std::string> refused; // names whose create or open fails
    long fail_write_after = -1;       // bytes a created file takes before its writes fail
    int read_error_after = -1;        // bytes an opened file gives before a read error
    std::vector<std::string> opened;  // every name asked for, in order

    std::unique_ptr<EventFileOut> create(const std::string& name, std::string& error) override;
    std::unique_ptr<EventFileIn> open(const std::string& name, std::string& error) override;
};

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
