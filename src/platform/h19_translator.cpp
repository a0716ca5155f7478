/*
 * Draws the modelled H19 screen on a real terminal and sends only what differs. Bytes go into
 * screen_, and paint() compares it with shown_, the record of what the terminal displays, writing
 * the difference and updating the record. A scroll is passed on as a real scroll and applied to
 * shown_ as well. The cursor, video mode and scroll region last sent are remembered to avoid
 * repeating them, so each sequence that disturbs one must also correct or forget its record.
 * Display rows and columns count from 0, the model's from 1.
 */
#include "platform/h19_translator.h"

#include <algorithm>

namespace halvo {

namespace {

constexpr int STATUS_ROW = H19_ROWS + 1;
constexpr H19Cell BLANK{};

bool is_blank(const H19Cell& cell) {
    return cell == BLANK;
}

} // namespace

// An empty result means that the size will do.
std::string terminal_size_problem(int rows, int columns) {
    if (rows >= MIN_TERMINAL_ROWS && columns >= MIN_TERMINAL_COLUMNS) return {};
    return "terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
           "; HALVO needs at least 80x24";
}

H19Translator::H19Translator(TerminalCapabilities caps, int rows, int columns)
    : caps_(std::move(caps)), rows_(rows), columns_(columns),
      shown_(display_rows(), Row(H19_COLUMNS)) {
    // A terminal description may lack these two; a plain line feed and BEL take their place.
    if (caps_.ind.empty()) caps_.ind = "\n";
    if (caps_.bel.empty()) caps_.bel = "\a";
}

// Gives the cell that should be at a display position. The last display row is the special one: it
// belongs to the status line while that is enabled.
H19Cell H19Translator::wanted(int display_row, int column) const {
    int last = display_rows() - 1;
    if (display_row < last) return screen_.cell(display_row + 1, column + 1);
    if (screen_.status_line_enabled()) return screen_.cell(STATUS_ROW, column + 1);
    // The 25th line is not shown while disabled; on a 24-row terminal row 24 is back.
    return status_over_row_24() ? screen_.cell(H19_ROWS, column + 1) : BLANK;
}

void H19Translator::feed(std::string_view h19, std::string& out) {
    bool drawing = !too_small();
    // Fed one byte at a time, so that a scroll reaches the terminal before later bytes change the
    // model. One byte scrolls at most once, so one scroll() for each change of the counter is
    // enough.
    for (char c : h19) {
        screen_.feed(std::string_view(&c, 1));
        if (screen_.scrolls() != scrolls_seen_) {
            scrolls_seen_ = screen_.scrolls();
            if (drawing) scroll(out);
        }
    }
    if (drawing) {
        paint(out);
        place_cursor(out);
    }
    // Bells ring even when the terminal is too small to draw on.
    for (; bells_seen_ < screen_.bells(); ++bells_seen_) out += caps_.bel;
}

void H19Translator::redraw(std::string& out) {
    // Forgets everything believed about the terminal. The values -1 match no real mode or region,
    // so the next set_reverse() and set_region() are certain to send their sequences.
    shown_.assign(display_rows(), Row(H19_COLUMNS));
    cursor_known_ = false;
    video_ = -1;
    region_top_ = region_bottom_ = -1;
    set_reverse(false, out);
    if (too_small()) {
        if (caps_.csr) set_region(0, rows_ - 1, out);
        for (int r = 0; r < rows_; ++r) out += caps_.cup(r, 0) + caps_.el;
        out += caps_.cup(0, 0) + terminal_size_problem(rows_, columns_);
        cursor_known_ = false;
        return;
    }
    if (caps_.csr) set_region(0, H19_ROWS - 1, out);
    // Every row of the terminal, also those below the H19's screen, which stay blank.
    for (int r = 0; r < rows_; ++r) out += caps_.cup(r, 0) + caps_.el;
    cursor_known_ = false;
    paint(out);
    place_cursor(out);
}

void H19Translator::resize(int rows, int columns, std::string& out) {
    rows_ = rows;
    columns_ = columns;
    redraw(out);
}

// Leaves the cursor under the last row with content: if that is display row 9, below is 10. When
// no row is left under it, the cursor goes to the last row and one index makes room. On a too
// small terminal the size message is on row 0, so below stays 1.
std::string H19Translator::reset() const {
    std::string out = caps_.sgr0;
    if (caps_.csr) out += caps_.csr(0, rows_ - 1);
    int below = 1;
    if (!too_small()) {
        int last = -1;
        for (int d = 0; d < static_cast<int>(shown_.size()); ++d)
            if (!std::all_of(shown_[d].begin(), shown_[d].end(), is_blank)) last = d;
        below = last + 1;
    }
    if (below >= rows_) {
        out += caps_.cup(rows_ - 1, 0) + caps_.ind;
    } else {
        out += caps_.cup(below, 0);
    }
    return out;
}

void H19Translator::paint(std::string& out) {
    // Recorded for scroll(), which needs what the terminal shows now, not what the model wants
    // next.
    status_shown_ = screen_.status_line_enabled();
    for (int d = 0; d < display_rows(); ++d) {
        Row& shown = shown_[d];
        int first = -1;
        int last = -1;
        int last_drawn = -1; // the last column that is not a plain blank
        for (int c = 0; c < H19_COLUMNS; ++c) {
            H19Cell want = wanted(d, c);
            if (!(want == shown[c])) {
                if (first < 0) first = c;
                last = c;
            }
            if (!is_blank(want)) last_drawn = c;
        }
        if (first < 0) continue;
        // A blank tail is one erase instead of blanks written one by one.
        bool erase_tail = !caps_.el.empty() && last > last_drawn;
        int write_last = erase_tail ? last_drawn : last;
        for (int c = first; c <= write_last; ++c) {
            H19Cell want = wanted(d, c);
            move_to(d, c, out);
            set_reverse(want.reverse, out);
            out += want.ch;
            shown[c] = want;
            if (c == H19_COLUMNS - 1) {
                // Terminals disagree on where the cursor is after the last column.
                cursor_known_ = false;
            } else {
                ++cursor_column_;
            }
        }
        if (erase_tail) {
            int from = std::max(first, last_drawn + 1);
            move_to(d, from, out);
            // The erase must leave plain blanks, as shown_ records them; some terminals fill with
            // the current video mode.
            set_reverse(false, out);
            out += caps_.el;
            std::fill(shown.begin() + from, shown.end(), BLANK);
        }
    }
}

void H19Translator::scroll(std::string& out) {
    // When the status line covers row 24, only the 23 rows above it may move.
    int bottom = status_over_row_24() && status_shown_ ? H19_ROWS - 1 : H19_ROWS;
    if (caps_.csr) {
        set_region(0, bottom - 1, out);
    } else if (bottom != rows_) {
        // No region to scroll in: the paint that follows redraws the rows instead.
        return;
    }
    // The row that comes in takes the current background on some terminals.
    set_reverse(false, out);
    move_to(bottom - 1, 0, out);
    out += caps_.ind;
    cursor_known_ = false;
    // The record moves with the terminal, so the next paint finds the shifted rows already in
    // place and writes only real changes.
    std::rotate(shown_.begin(), shown_.begin() + 1, shown_.begin() + bottom);
    shown_[bottom - 1].assign(H19_COLUMNS, BLANK);
}

void H19Translator::move_to(int row, int column, std::string& out) {
    if (cursor_known_ && row == cursor_row_ && column == cursor_column_) return;
    out += caps_.cup(row, column);
    cursor_row_ = row;
    cursor_column_ = column;
    cursor_known_ = true;
}

void H19Translator::set_reverse(bool on, std::string& out) {
    int want = on ? 1 : 0;
    if (video_ == want) return;
    out += on ? caps_.rev : caps_.sgr0;
    video_ = want;
}

void H19Translator::set_region(int top, int bottom, std::string& out) {
    if (top == region_top_ && bottom == region_bottom_) return;
    out += caps_.csr(top, bottom);
    region_top_ = top;
    region_bottom_ = bottom;
    // Setting the region homes the cursor on most terminals.
    cursor_known_ = false;
}

void H19Translator::place_cursor(std::string& out) {
    // On a 24-row display, a cursor on row 25 is placed on the last row, where the status line is
    // drawn.
    int row = std::min(screen_.cursor_row(), display_rows());
    move_to(row - 1, screen_.cursor_column() - 1, out);
}

} // namespace halvo
