// The auxiliary device "AUX" on Linux: the serial line the CP-290 hangs on, a USB-serial adapter
// or the pseudo-terminal of the simulated device.
//
// The line is taken for this program alone (flock and TIOCEXCL), set to what the CP-290 speaks
// (raw, 600 baud, 8 data bits, no parity, 1 stop bit, no flow control, modem lines ignored) and
// given back with its old settings on close and on every way out (cleanup.h). A read waits for a
// byte at most a time limit, which counts only time the program was running (not a stop with
// Ctrl-Z) and is declared only once no byte is waiting; when it passes, or the line hangs up,
// the command is abandoned with LINK_ERROR. After a hang-up the next command opens the same path
// again, so an adapter that is plugged back in is used again without a restart.
#pragma once

#include "platform/ports.h"
#include "platform/posix/serial/line_lock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <termios.h>
#include <utility>
#include <vector>

namespace halvo::posix {

struct SerialOptions {
    int reply_limit_ms = 10000;     // the longest wait for any byte of a reply
    int self_test_limit_ms = 30000; // the longest wait for the first byte of the self-test's reply
};

class SerialLine : public AuxDevice {
  public:
    // `shown_name` names the line in reports (the built-in simulator); empty: its path.
    explicit SerialLine(std::string path, SerialOptions options = {}, std::string shown_name = {});
    ~SerialLine() override; // closes the line, restoring its settings
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // `name` is the program's name for the device ("AUX"); the line opened is the path given at
    // construction, and an error names that path or the options' shown name.
    bool open(std::string_view name, std::string& error) override;
    void close() override;
    std::uint8_t read(AuxWait wait) override;
    void write(std::uint8_t byte) override;
    bool input_waiting() override;
    bool wait_input(int ms) override;

    const std::string& path() const { return path_; }
    const SerialOptions& options() const { return options_; }
    // The words of the failure when a byte of a reply did not come within its limit.
    std::string no_answer(AuxWait wait) const;
    // The open line's descriptor, for a loop that waits on it with other things; -1 when closed.
    int fd() const { return fd_; }
    // The name the line lock (line_lock.h) gives other programs ("halvo" unless set), and where
    // it lives (empty: LineLock::default_dir()). Before open.
    void set_lock(std::string program, std::string dir) {
        program_ = std::move(program);
        lock_dir_ = std::move(dir);
    }
    // Called while a read or write waits on the line, at least every `every_ms` (a program that
    // serves others meanwhile); the hook must not use the line.
    void on_waiting(std::function<void()> hook, int every_ms) {
        waiting_ = std::move(hook);
        waiting_every_ms_ = every_ms;
    }
    // With on_waiting(): the wait also watches the descriptors `watched` names then (the serving
    // loop's own), and input on one calls `input` at once rather than at the next slice. One
    // still readable after UNREAD_WAKES calls in a row (input the call leaves unread) is left
    // out until a slice has passed, so that it cannot keep the wait from waiting.
    static constexpr int UNREAD_WAKES = 4;
    void wake_on(std::function<void(std::vector<int>& fds)> watched, std::function<void()> input) {
        wake_watched_ = std::move(watched);
        wake_input_ = std::move(input);
    }
    // Whether the last failed open found the line held by another program.
    bool busy() const { return busy_; }
    // Who holds it, when the line lock names them ("PID 1234 (halvo)"); else empty.
    const std::string& holder() const { return holder_; }

  private:
    bool open_line(std::string& error);
    void release_line();
    bool reopen_if_hung_up(std::string& error);
    // poll() on the line, in slices between which the waiting hook runs.
    int wait_on_line(short events, int ms);

    std::string path_;
    std::string shown_; // the line's name in reports
    SerialOptions options_;
    int fd_ = -1;
    bool wanted_open_ = false; // opened by the program and not closed since
    termios saved_{};
    int cleanup_slot_ = -1;
    LineLock lock_;
    std::string program_ = "halvo";
    std::string lock_dir_;
    bool busy_ = false;
    std::string holder_;
    std::function<void()> waiting_;
    int waiting_every_ms_ = 0;
    std::function<void(std::vector<int>&)> wake_watched_;
    std::function<void()> wake_input_;
};

} // namespace halvo::posix
