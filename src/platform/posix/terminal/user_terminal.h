// The user's terminal: the console output and the keyboard of the program on Linux.
//
// In translating mode the program's H19 byte stream goes through a model of the H19 screen and is
// drawn on the real terminal through terminfo; keys are read without the terminal's own echo
// and line editing, and a line is echoed and edited through the model when a reader asks for it,
// so the model always equals what the user sees. In pass-through mode the bytes go out unchanged
// and lines are read as they come (pipes, scripts, an H19 or an emulator of one).
#pragma once

#include "platform/ports.h"

#include <memory>
#include <string>

namespace halvo::posix {

enum class TerminalMode {
    AUTO, // translate when standard output is a terminal, else pass through
    H19,  // pass the bytes through unchanged
};

// How long a lone ESC waits for the rest of a key's sequence, as line editors wait.
inline constexpr int DEFAULT_ESCAPE_MS = 100;

// True when `path` is the terminal of this program's standard input, output or error, or its
// controlling terminal (/dev/tty).
bool is_own_terminal(const std::string& path);

class Terminal : public TextOutput, public Keyboard {
  public:
    Terminal();
    ~Terminal() override; // restores the terminal
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Takes over `in_fd` and `out_fd` (standard input and output). False with the reason in
    // `error`: no usable terminfo entry for a terminal, a terminal smaller than 80x24.
    bool open(TerminalMode mode, int in_fd, int out_fd, std::string& error);
    // The same on standard input and output.
    bool open_standard(TerminalMode mode, std::string& error);
    // How long a lone ESC waits for the rest of a key's sequence (DEFAULT_ESCAPE_MS).
    void set_escape_timeout_ms(int milliseconds);
    // Puts the terminal back as it was found (scrolling region, video, cursor, termios).
    void restore();

    void put(std::string_view bytes) override;
    void flush() override;
    bool read_line(std::string& line) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace halvo::posix
