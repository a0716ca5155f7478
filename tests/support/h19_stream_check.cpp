/*
 * Checks a terminal stream one byte at a time with a state machine and keeps the first fault it
 * meets. The state lives in members, so a sequence may be split between two calls of feed().
 * Parsing goes on after a fault, but later ones are not recorded.
 */
#include "support/h19_stream_check.h"

namespace halvo::test {

namespace {

constexpr char ESC = 0x1B;
constexpr int FIRST = 0x20; // row or column 1 on the wire

std::string hex(unsigned char byte) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 0x0F];
}

} // namespace

void H19StreamCheck::fail(const std::string& what) {
    // offset_ counts from 0 over all calls and moves on only after a byte is handled, so it names
    // the offending byte.
    if (fault_.empty()) fault_ = what + " at byte " + std::to_string(offset_);
}

void H19StreamCheck::feed(std::string_view bytes) {
    for (const char c : bytes) {
        // Compared unsigned: where char is signed, 0x80 and above would be negative and pass for
        // control bytes.
        const auto byte = static_cast<unsigned char>(c);
        switch (state_) {
        case State::TEXT:
            if (c == ESC) {
                state_ = State::ESCAPE;
            } else if (byte < 0x20 && c != '\r' && c != '\n' && c != 0x07) {
                fail("control byte " + hex(byte));
            } else if (byte >= 0x7F) {
                fail("byte " + hex(byte) + " outside printable ASCII");
            }
            break;
        case State::ESCAPE:
            // Most sequences end with this byte; those that take more set their own state below.
            state_ = State::TEXT;
            switch (c) {
            case 'E': break;
            case 'p':
                if (reverse_) fail("reverse video switched on twice");
                reverse_ = true;
                break;
            case 'q': reverse_ = false; break;
            case 'j': saved_ = true; break;
            case 'k':
                if (!saved_) fail("cursor restored with none saved");
                break;
            case 'x':
            case 'y':
                // Remembered for the later check on row 25, which is allowed only after ESC x.
                status_line_ = c == 'x';
                state_ = State::LINE_NUMBER;
                break;
            case 'Y': state_ = State::ROW; break;
            default: fail("unknown escape sequence ESC " + hex(byte));
            }
            break;
        case State::LINE_NUMBER:
            if (c != '1') fail("ESC x/y followed by " + hex(byte) + ", not 1");
            state_ = State::TEXT;
            break;
        case State::ROW:
            // 0x20 is row 1 and 0x38 row 25; a byte below 0x20 gives 0 or less and fails.
            row_ = byte - FIRST + 1;
            if (row_ < 1 || row_ > 25) fail("cursor row " + std::to_string(row_));
            if (row_ == 25 && !status_line_) fail("row 25 addressed with the status line off");
            state_ = State::COLUMN;
            break;
        case State::COLUMN: {
            const int column = byte - FIRST + 1;
            if (column < 1 || column > 80) fail("cursor column " + std::to_string(column));
            state_ = State::TEXT;
            break;
        }
        }
        ++offset_;
    }
}

} // namespace halvo::test
