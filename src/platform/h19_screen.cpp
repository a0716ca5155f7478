/*
 * Keeps a picture of the terminal by running each output byte through a small state machine.
 * feed() holds its state in members, so a sequence may end in a later call than it began.
 * Printable bytes go to put_char(), while line feeds and escapes move the cursor or change whole
 * rows. Rows and columns count from 1 at the interface and in the cursor, and from 0 in the
 * arrays, hence the many "- 1".
 */
#include "platform/h19_screen.h"

namespace halvo {

namespace {

constexpr char ESC = 0x1B;
constexpr int STATUS_ROW = H19_ROWS + 1;

enum State { IDLE = 0, AFTER_ESC = 1, AFTER_Y = 2, AFTER_Y_ROW = 3, AFTER_MODE = 4 };

// Has static lifetime because cell() returns a reference, also for a position outside the screen.
const H19Cell BLANK_CELL{};

} // namespace

H19Screen::H19Screen() {
    for (auto& line : cells_) line.fill(H19Cell{});
    // Every row starts dirty, so a first drawing covers the whole screen.
    dirty_.fill(true);
}

const H19Cell& H19Screen::cell(int row, int column) const {
    if (row < 1 || row > STATUS_ROW || column < 1 || column > H19_COLUMNS) return BLANK_CELL;
    return cells_[row - 1][column - 1];
}

std::string H19Screen::row(int row) const {
    std::string text;
    text.reserve(H19_COLUMNS);
    for (int column = 1; column <= H19_COLUMNS; ++column) text += cell(row, column).ch;
    return text;
}

std::string H19Screen::row_text(int row) const {
    std::string text = this->row(row);
    // For an all-blank row the search gives npos, and npos + 1 wraps to 0, which erases the whole
    // text.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// An empty range gives true. A column outside the screen gives false, as the blank cell is not
// reversed.
bool H19Screen::reverse(int row, int first, int last) const {
    for (int column = first; column <= last; ++column)
        if (!cell(row, column).reverse) return false;
    return true;
}

void H19Screen::clear_dirty() {
    dirty_.fill(false);
}

void H19Screen::feed(std::string_view bytes) {
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        switch (state_) {
        case IDLE:
            if (byte >= 0x20 && byte < 0x7F) {
                put_char(c);
            } else if (byte == ESC) {
                state_ = AFTER_ESC;
            } else if (byte == '\r') {
                column_ = 1;
            } else if (byte == '\n') {
                line_feed();
            } else if (byte == '\b') {
                if (column_ > 1) --column_;
            } else if (byte == 0x07) {
                ++bells_;
            } else {
                ++faults_;
            }
            break;
        case AFTER_ESC:
            // Most sequences end with this byte; the cases that need more bytes set another state
            // after it.
            state_ = IDLE;
            switch (c) {
            case 'Y': state_ = AFTER_Y; break;
            case 'E':
                if (row_ == STATUS_ROW) {
                    clear_rows(STATUS_ROW, STATUS_ROW);
                    column_ = 1;
                } else {
                    clear_rows(1, H19_ROWS);
                    row_ = 1;
                    column_ = 1;
                }
                break;
            case 'p': reverse_ = true; break;
            case 'q': reverse_ = false; break;
            case 'j':
                saved_row_ = row_;
                saved_column_ = column_;
                break;
            case 'k':
                row_ = saved_row_;
                column_ = saved_column_;
                break;
            case 'x':
            case 'y':
                pending_ = c;
                state_ = AFTER_MODE;
                break;
            case ESC:
                // A sequence cut short by a new one: the first is lost, the second is read.
                ++faults_;
                state_ = AFTER_ESC;
                break;
            default: ++faults_; break;
            }
            break;
        case AFTER_Y:
            // A space (32) means row 1 and '8' (56) means row 25. The range is checked only once
            // the column has come, since both bytes must be consumed either way.
            pending_row_ = byte - 31;
            state_ = AFTER_Y_ROW;
            break;
        case AFTER_Y_ROW: {
            state_ = IDLE;
            int column = byte - 31;
            // Only control bytes get here: 31 gives column 0. The row is then dropped too, and the
            // cursor stays put.
            if (column < 1) {
                ++faults_;
                break;
            }
            // Like the terminal, an impossible row leaves the cursor on its row; the column
            // is still taken.
            int top = status_enabled_ ? STATUS_ROW : H19_ROWS;
            if (pending_row_ >= 1 && pending_row_ <= top) row_ = pending_row_;
            column_ = column > H19_COLUMNS ? H19_COLUMNS : column;
            break;
        }
        case AFTER_MODE:
            state_ = IDLE;
            if (c == '1') {
                status_enabled_ = pending_ == 'x';
                // Marked although no cell changed, because the row appears or disappears as a
                // whole.
                dirty_[STATUS_ROW - 1] = true;
            } else {
                ++faults_;
            }
            break;
        }
    }
}

void H19Screen::put_char(char c) {
    cells_[row_ - 1][column_ - 1] = H19Cell{c, reverse_};
    dirty_[row_ - 1] = true;
    // The factory setting discards at the end of a row: column 80 is overwritten again.
    if (column_ < H19_COLUMNS) ++column_;
}

void H19Screen::line_feed() {
    if (row_ == STATUS_ROW) return;
    if (row_ < H19_ROWS) {
        ++row_;
        return;
    }
    for (int r = 0; r + 1 < H19_ROWS; ++r) cells_[r] = cells_[r + 1];
    cells_[H19_ROWS - 1].fill(H19Cell{});
    // Counted apart from the dirty marks, which cannot tell a scroll from 24 rewritten rows.
    ++scrolls_;
    for (int r = 0; r < H19_ROWS; ++r) dirty_[r] = true;
}

void H19Screen::clear_rows(int first, int last) {
    for (int r = first; r <= last; ++r) {
        cells_[r - 1].fill(H19Cell{});
        dirty_[r - 1] = true;
    }
}

} // namespace halvo
