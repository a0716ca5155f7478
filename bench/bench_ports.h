// The ports of an in-process benchmark run: the whole program on the simulated CP-290 in the same
// process, with a keyboard that types a script, a console that only counts, and event files kept
// in memory (read from a directory the first time a name is opened). Nothing here waits on a
// real clock or touches the terminal, so a run costs the same instructions every time.
#pragma once

#include "platform/ports.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvo::bench {

// Counts what the program writes to the screen, and nothing else.
struct CountingOutput : TextOutput {
    std::size_t bytes = 0;
    void put(std::string_view text) override { bytes += text.size(); }
};

// Types the script's lines, one per read; the input ends when they run out. `on_read` is called
// before every read with the number of lines delivered so far.
struct ScriptKeyboard : Keyboard {
    std::vector<std::string> lines;
    std::size_t next = 0;
    std::function<bool(std::size_t)> on_read; // false: the input ends here
    bool read_line(std::string& line) override;
};

// Passes every byte through to the device and counts both directions.
struct CountingAux : AuxDevice {
    explicit CountingAux(AuxDevice& device) : device_(device) {}
    std::size_t written = 0;
    std::size_t read_bytes = 0;

    bool open(std::string_view name, std::string& error) override;
    void close() override { device_.close(); }
    std::uint8_t read(AuxWait wait) override;
    void write(std::uint8_t byte) override;
    bool input_waiting() override { return device_.input_waiting(); }

  private:
    AuxDevice& device_;
};

// A printer that takes every line and never fails.
struct NullPrinter : Printer {
    CountingOutput output;
    TextOutput* open(std::string&) override { return &output; }
    bool close(std::string&) override { return true; }
};

struct NoPause : Pause {
    int waits = 0;
    void wait(double) override { ++waits; }
};

// Event files in memory. A name not yet known is looked up once in `directory`; what the program
// saves stays in memory, so a benchmark never writes to the disk.
struct MemoryEventFiles : EventFiles {
    std::string directory;
    std::map<std::string, std::vector<std::uint8_t>> files;

    std::unique_ptr<EventFileOut> create(const std::string& name, std::string& error) override;
    std::unique_ptr<EventFileIn> open(const std::string& name, std::string& error) override;
};

// Reads a whole file; false when it cannot be opened or read.
bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes);
// Reads a script: one keyboard line per line of the file, its line end dropped.
bool read_script(const std::string& path, std::vector<std::string>& lines);

} // namespace halvo::bench
