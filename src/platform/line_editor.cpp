#include "platform/line_editor.h"

#include <utility>

namespace halvo {

namespace {

constexpr char ESC = 0x1B;
constexpr char END_OF_INPUT = 0x1A;
constexpr char CTRL_D = 0x04;
constexpr char CTRL_U = 0x15;

bool is_control(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// A control character the terminal has switched off reads as 0 and matches no key.
bool is(char c, char control) {
    return control != 0 && c == control;
}

} // namespace

LineEditor::Key LineEditor::key(char c, std::string& echo) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 || byte >= 0xC0) continuation_ = 0;
    if (sequence_ != 0 && !is_control(byte)) {
        // Inside a key's sequence: ESC x, ESC O x, or ESC [ parameters and one final byte.
        if (sequence_ == 1 && c == '[') {
            sequence_ = 2;
        } else if (sequence_ == 1 && c == 'O') {
            sequence_ = 3;
        } else if (sequence_ == 2 && byte < 0x40) {
            // parameter or intermediate byte
        } else {
            sequence_ = 0;
        }
        return Key::MORE;
    }
    // A control key breaks off a sequence and counts as itself (ESC, then RETURN).
    sequence_ = 0;

    if (c == '\r' || c == '\n') {
        echo += "\r\n";
        return Key::LINE;
    }
    if (c == END_OF_INPUT) {
        line_ += c;
        return Key::LINE;
    }
    if (c == CTRL_D || is(c, controls_.eof)) {
        return line_.empty() ? Key::END : Key::MORE;
    }
    if (c == '\b' || c == 0x7F || is(c, controls_.erase)) {
        erase_one(echo);
        return Key::MORE;
    }
    if (c == CTRL_U || is(c, controls_.kill)) {
        while (!line_.empty()) erase_one(echo);
        return Key::MORE;
    }
    if (c == ESC) {
        sequence_ = 1;
        return Key::MORE;
    }
    if (byte < 0x20) return Key::MORE;
    if (byte >= 0x80) {
        // One bell for each character: the continuation bytes of a UTF-8 character ring no
        // more; any other byte past ASCII (a stray one, a Latin-1 character) is one of its own.
        if (byte < 0xC0 && continuation_ > 0) {
            --continuation_;
            return Key::MORE;
        }
        continuation_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        echo += '\a';
        return Key::MORE;
    }
    if (line_.size() >= MAX_LINE_LENGTH) {
        echo += '\a';
        return Key::MORE;
    }
    line_ += c;
    echo += c;
    return Key::MORE;
}

std::string LineEditor::take_line() {
    sequence_ = 0;
    continuation_ = 0;
    return std::exchange(line_, {});
}

void LineEditor::erase_one(std::string& echo) {
    if (line_.empty()) return;
    line_.pop_back();
    echo += "\b \b";
}

} // namespace halvo
