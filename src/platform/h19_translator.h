// Draws the H19 screen on a terminal described by its terminfo capabilities.
//
// The program's bytes (and the echo of what the user types) go into an H19Screen; after each
// piece the translator compares the model with what it knows the terminal shows and writes the
// difference: cursor addresses, reverse video, the characters, erases to the end of a row. A
// scroll of rows 1 to 24 becomes a scroll of the terminal's region, so a listing does not redraw
// the whole screen line by line. Where the H19 and the terminal differ (the discard at column
// 80, the 25th line, ESC j/k) the model decides and the terminal is only told where things are.
//
// The screen on the terminal: with 25 rows or more, rows 1 to 24 are the H19's rows and the
// scrolling region, row 25 shows the 25th line while it is enabled. With exactly 24 rows, the
// 25th line is shown over row 24 while it is enabled, and row 24 comes back when it is disabled.
// Columns beyond 80 and rows beyond 25 stay blank.
//
// No operating-system calls: the capabilities come in as strings and formatting functions, and
// the output goes back as a string for the caller to write.
#pragma once

#include "platform/h19_screen.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

inline constexpr int MIN_TERMINAL_ROWS = 24;
inline constexpr int MIN_TERMINAL_COLUMNS = 80;

struct TerminalCapabilities {
    std::string rev;  // reverse video on
    std::string sgr0; // all attributes off
    std::string el;   // erase from the cursor to the end of the row
    std::string bel;  // the bell
    std::string ind;  // scroll up one row when at the bottom of the region
    // Cursor address, 0-based row and column.
    std::function<std::string(int row, int column)> cup;
    // Scrolling region, 0-based first and last row; empty when the terminal has none.
    std::function<std::string(int top, int bottom)> csr;
};

// "terminal is 70x20; HALVO needs at least 80x24", or empty when the size will do.
std::string terminal_size_problem(int rows, int columns);

class H19Translator {
  public:
    H19Translator(TerminalCapabilities caps, int rows, int columns);

    // Feeds H19 bytes; appends to `out` what makes the terminal show the model again.
    void feed(std::string_view h19, std::string& out);
    // Draws everything anew from the model, trusting nothing on the terminal: at the start and
    // when the program comes back from a suspension.
    void redraw(std::string& out);
    // The terminal has a new size: draws everything for it. While it is below 80x24 only a
    // message is shown and the model goes on being fed.
    void resize(int rows, int columns, std::string& out);
    // Leaves the terminal usable by others: the whole screen as scrolling region, normal video,
    // the cursor on the row below the last one drawn.
    std::string reset() const;

    const H19Screen& screen() const { return screen_; }
    bool too_small() const { return !terminal_size_problem(rows_, columns_).empty(); }

  private:
    using Row = std::vector<H19Cell>;

    int display_rows() const { return rows_ >= H19_ROWS + 1 ? H19_ROWS + 1 : H19_ROWS; }
    bool status_over_row_24() const { return display_rows() == H19_ROWS; }
    H19Cell wanted(int display_row, int column) const;
    void paint(std::string& out);
    void scroll(std::string& out);
    void move_to(int row, int column, std::string& out);
    void set_reverse(bool on, std::string& out);
    void set_region(int top, int bottom, std::string& out);
    void place_cursor(std::string& out);

    TerminalCapabilities caps_;
    H19Screen screen_;
    int rows_;
    int columns_;
    // What the terminal shows in its first 25 rows and 80 columns, as far as drawn by us.
    std::vector<Row> shown_;
    // The terminal's cursor, 0-based; unknown after a write into column 80 (where terminals
    // differ) and after anything that moves it by itself.
    int cursor_row_ = 0;
    int cursor_column_ = 0;
    bool cursor_known_ = false;
    // -1 unknown, 0 normal, 1 reverse.
    int video_ = -1;
    int region_top_ = -1;
    int region_bottom_ = -1;
    bool status_shown_ = false;
    int bells_seen_ = 0;
    int scrolls_seen_ = 0;
};

} // namespace halvo
