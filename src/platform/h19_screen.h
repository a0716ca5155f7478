// A model of the H19 terminal's screen, fed with the bytes the program writes: 24 rows of 80
// columns and the 25th (status) line, reverse video, the cursor and its one saved position.
// A pure function of the byte stream: the terminal translator draws from it, and the tests
// read rows and cells from it.
//
// It follows the terminal in its factory setting: ESC Y row, column (each + 31; a column above
// 80 is 80, a row outside the screen is ignored, row 25 only while the status line is enabled);
// ESC E clears rows 1 to 24 and homes the cursor, or clears row 25 alone when the cursor is
// there; LF on row 24 scrolls rows 1 to 24, LF on row 25 does nothing; CR to column 1; BS one
// column left; BEL counted; a character in column 80 leaves the cursor there (no wrap);
// ESC p / ESC q reverse video; ESC j / ESC k save and restore the cursor; ESC x1 / ESC y1
// enable and disable the 25th line (the cursor stays where it is until it is moved).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

inline constexpr int H19_ROWS = 24;
inline constexpr int H19_COLUMNS = 80;

struct H19Cell {
    char ch = ' ';
    bool reverse = false;
    bool operator==(const H19Cell&) const = default;
};

class H19Screen {
  public:
    H19Screen();

    // Feeds program output; escape sequences may be split across calls.
    void feed(std::string_view bytes);

    // Rows 1 to 25 (25 is the status line), columns 1 to 80.
    const H19Cell& cell(int row, int column) const;
    // The 80 characters of a row, trailing blanks included.
    std::string row(int row) const;
    // The row with trailing blanks removed.
    std::string row_text(int row) const;
    // True when every cell of columns first..last of the row is in reverse video.
    bool reverse(int row, int first, int last) const;

    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    int saved_row() const { return saved_row_; }
    int saved_column() const { return saved_column_; }
    bool status_line_enabled() const { return status_enabled_; }
    bool reverse_video() const { return reverse_; }
    int bells() const { return bells_; }
    // How many times rows 1 to 24 have scrolled up, so a translator can scroll the real
    // terminal instead of redrawing it.
    int scrolls() const { return scrolls_; }
    // Bytes the model did not understand (an unknown escape sequence, a control byte it does not
    // model). Zero for a well-formed stream.
    int faults() const { return faults_; }
    // A change counter: rows marked dirty since the last clear_dirty(), for the translator.
    bool dirty(int row) const { return dirty_[row - 1]; }
    void clear_dirty();

  private:
    void put_char(char c);
    void line_feed();
    void clear_rows(int first, int last);

    std::array<std::array<H19Cell, H19_COLUMNS>, H19_ROWS + 1> cells_;
    std::array<bool, H19_ROWS + 1> dirty_{};
    int row_ = 1;
    int column_ = 1;
    int saved_row_ = 1;
    int saved_column_ = 1;
    bool status_enabled_ = false;
    bool reverse_ = false;
    int bells_ = 0;
    int scrolls_ = 0;
    int faults_ = 0;
    // Escape parser: 0 idle, 1 after ESC, 2 after ESC Y, 3 after ESC Y row, 4 after ESC x/y.
    int state_ = 0;
    char pending_ = 0;
    int pending_row_ = 0;
};

} // namespace halvo
