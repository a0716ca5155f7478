// The seams through which the program reaches the world: the console, the keyboard, the
// auxiliary device the CP-290 hangs on, the printer, the event files and the timed wait.
//
// The core sees only these interfaces. `platform/posix/` implements them for Linux; the tests
// implement them in memory (`tests/support/`), and the simulated CP-290 implements the device
// (`sim/`). Nothing here includes an operating-system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvo {

// A command to the CP-290 had to be abandoned: the device did not answer within the read's time
// limit, or the line was hung up (an adapter pulled out). Thrown by `AuxDevice`, caught by the
// main menu loop, the status screen and start-up (one named place each).
struct LINK_ERROR : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A byte stream: the console (H19 bytes), the printer, standard error.
struct TextOutput {
    virtual ~TextOutput() = default;
    // Writes the bytes as they are. Failures are remembered, not thrown.
    virtual void put(std::string_view bytes) = 0;
    // Pushes buffered bytes out (the console before every keyboard read and device wait).
    virtual void flush() {}
    // True once a write has failed (a printer that went away). The console never fails.
    virtual bool failed() const { return false; }
};

// Keyboard lines, as the operating system delivers them after the user pressed RETURN.
struct Keyboard {
    virtual ~Keyboard() = default;
    // Reads one whole line into `line`, without its line end. Returns false at the end of the
    // input (Ctrl-D on an empty line, a closed pipe). A 0x1A byte inside a line also marks the
    // end; the caller deals with that.
    virtual bool read_line(std::string& line) = 0;
};

// How long a read may wait for the device's next byte.
enum class AuxWait {
    REPLY,     // any byte of a command's reply
    SELF_TEST, // the first byte of the self-test's reply, which comes only when the test is done
};

// The auxiliary device "AUX": the serial line to the CP-290.
struct AuxDevice {
    virtual ~AuxDevice() = default;
    // Opens the device under its name ("AUX"). On failure returns false and says why in
    // `error`, naming the device; nothing has been sent then.
    virtual bool open(std::string_view name, std::string& error) = 0;
    virtual void close() = 0;
    // Waits for one byte and returns it. Throws LINK_ERROR when the wait's limit passes or the
    // line hangs up.
    virtual std::uint8_t read(AuxWait wait) = 0;
    // Writes one byte. Throws LINK_ERROR when the line is hung up and cannot be reopened.
    virtual void write(std::uint8_t byte) = 0;
    // True while a byte has arrived that no read has taken yet. Never waits.
    virtual bool input_waiting() = 0;
    // Waits up to `ms` for a byte to arrive, without the reply limit (a monitor listening for
    // reports the device sends on its own); true once one is waiting. Throws LINK_ERROR when the
    // line hangs up. Devices that cannot wait only look.
    virtual bool wait_input(int ms) {
        (void)ms;
        return input_waiting();
    }
};

// The printer "LST:", opened for one print run.
struct Printer {
    virtual ~Printer() = default;
    // Opens the printer; returns the output to write to, or null with the reason in `error`.
    virtual TextOutput* open(std::string& error) = 0;
    // Ends the print run. Returns false with the reason in `error` when the printer failed
    // (a write that did not go through, a print command that exited with an error).
    virtual bool close(std::string& error) = 0;
};

// An event file being written. It replaces the file of that name only when committed.
struct EventFileOut {
    virtual ~EventFileOut() = default;
    // Appends bytes; returns false on a failed write (the failure is also kept for commit).
    virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Makes the written bytes the file's contents (flushed to disk). Returns false with the
    // reason in `error`; the old file, if any, is kept then.
    virtual bool commit(std::string& error) = 0;
    // Destroying an uncommitted file removes what was written, keeping any old file.
};

// An event file being read.
struct EventFileIn {
    virtual ~EventFileIn() = default;
    // Reads up to `count` bytes; returns how many were read (0 at the end of the file), or -1
    // on a read error with the reason in `error`.
    virtual long read(std::uint8_t* bytes, std::size_t count, std::string& error) = 0;
};

// The file system, for event files.
struct EventFiles {
    virtual ~EventFiles() = default;
    // Creates `name` for writing (an existing file is replaced on commit). Null with the reason
    // in `error` when that is refused.
    virtual std::unique_ptr<EventFileOut> create(const std::string& name, std::string& error) = 0;
    // Opens the existing file `name` for reading. Null with the reason in `error`.
    virtual std::unique_ptr<EventFileIn> open(const std::string& name, std::string& error) = 0;
    // True when `a` and `b` reach one existing file (one device and inode: through a symbolic
    // link, a hard link or another path); false when either is not there.
    virtual bool same_file(const std::string& a, const std::string& b) { return a == b; }
};

// A file watched for changes (written, replaced by an editor's rename, removed), through its
// folder, so that a file put in its place is seen as well.
struct FileWatch {
    virtual ~FileWatch() = default;
    // Readable when something happened in the folder; -1 when nothing is watched.
    virtual int fd() = 0;
    // Takes what happened, never waiting: true when any of it concerned the file.
    virtual bool changed() = 0;
};

// The timed wait of the invalid-input report.
struct Pause {
    virtual ~Pause() = default;
    // Waits `seconds`; nothing is written or read meanwhile.
    virtual void wait(double seconds) = 0;
};

// Everything the program is handed at start. All pointers are set; none is owned.
struct Ports {
    TextOutput* console = nullptr; // the H19 screen
    TextOutput* errors = nullptr;  // one-line reports of a fatal stop (standard error)
    Keyboard* keyboard = nullptr;
    AuxDevice* aux = nullptr;
    Printer* printer = nullptr;
    EventFiles* files = nullptr;
    Pause* pause = nullptr;
};

} // namespace halvo
