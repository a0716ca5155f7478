// A strict reader of the program's console stream: it accepts only what the program is meant to
// send to an H19 (printable text, CR, LF, BEL and the seven escape sequences of the terminal
// procedures) and remembers the first thing that breaks those rules: an unknown byte or escape
// sequence, a cursor address outside the screen, row 25 addressed while the status line is
// disabled, reverse video switched on twice, the cursor restored with none saved.
//
// Plain code without a test framework, so the fuzz targets can use it as well as the suites.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo::test {

class H19StreamCheck {
  public:
    // Reads more of the stream; sequences may be split across calls.
    void feed(std::string_view bytes);
    // Empty while the stream is well-formed; else the first fault and its byte offset.
    const std::string& fault() const { return fault_; }
    bool ok() const { return fault_.empty(); }
    // Well-formed and between sequences, with the status line disabled and normal video: the
    // state every dialogue leaves the terminal in.
    bool at_rest() const { return ok() && state_ == State::TEXT && !status_line_ && !reverse_; }
    bool status_line_enabled() const { return status_line_; }
    std::size_t offset() const { return offset_; }

  private:
    enum class State { TEXT, ESCAPE, ROW, COLUMN, LINE_NUMBER };
    void fail(const std::string& what);

    State state_ = State::TEXT;
    bool status_line_ = false;
    bool reverse_ = false;
    bool saved_ = false;
    int row_ = 0;
    std::size_t offset_ = 0; // bytes read so far
    std::string fault_;
};

} // namespace halvo::test
