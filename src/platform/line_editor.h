// The editing of one keyboard line, key by key, as the operating system of the H19's host did
// it: printable characters are echoed and kept, Backspace or DEL takes the last one back
// (BS, blank, BS on the screen), Ctrl-U takes the whole line back, RETURN ends the line with
// CR LF. The echo is H19 bytes for the screen model, so at column 80 it does what the terminal
// does: the cursor stays there and the next character overwrites it.
//
// Ctrl-D on an empty line is the end of input; a 0x1A byte ends the line and stays in it, where
// the readers take it as the end-of-input mark. The sequences that cursor and function keys
// send are dropped whole, so an arrow key puts nothing into the line; a lone ESC (the Esc key)
// is told from the start of one by the reader, which calls escape_alone when nothing follows it
// for a moment. A character the screen cannot show (anything past ASCII) rings the bell, as a
// key typed into a full line does.
#pragma once

#include <cstddef>
#include <string>

namespace halvo {

inline constexpr std::size_t MAX_LINE_LENGTH = 255;

class LineEditor {
  public:
    enum class Key {
        MORE, // the line goes on
        LINE, // the line is complete: take_line()
        END,  // the end of input
    };

    // The terminal's own erase, kill and end-of-file characters, besides BS, DEL, Ctrl-U and
    // Ctrl-D, which always work.
    struct Controls {
        char erase = 0x7F;
        char kill = 0x15;
        char eof = 0x04;
    };

    LineEditor() = default;
    explicit LineEditor(Controls controls) : controls_(controls) {}

    // One byte from the keyboard. What it shows on the screen is appended to `echo`.
    Key key(char c, std::string& echo);
    // True right after an ESC, while it may still begin a key's sequence.
    bool escape_pending() const { return sequence_ == 1; }
    // Nothing followed the ESC: it was the Esc key alone, which puts nothing into the line, and
    // the next byte counts as a key of its own.
    void escape_alone() {
        if (sequence_ == 1) sequence_ = 0;
    }
    // The completed line, without its end; the editor starts a new, empty line.
    std::string take_line();
    // What has been typed of the current line so far.
    const std::string& typed() const { return line_; }

  private:
    void erase_one(std::string& echo);

    Controls controls_;
    std::string line_;
    // Dropping a key's sequence: 0 not in one, 1 after ESC, 2 after ESC [, 3 after ESC O.
    int sequence_ = 0;
    // Continuation bytes still to come of a UTF-8 character that has rung the bell.
    int continuation_ = 0;
};

} // namespace halvo
