/*
 * Writes text, numbers and names to the current output and parses typed numbers and housecode
 * letters out of a line buffer. The readers draw on PEEK_CHAR, which has fill fetch a keyboard
 * line once the buffer is used up; GET_CHAR steps past the character it peeked. The parsers look
 * before they take, so the line end is still unread when they return or throw DATA_ERROR, and
 * callers can skip to it.
 */
#include "console/text_io.h"

#include "console/errors.h"

#include <array>
#include <cstdint>
#include <string>

namespace halvo {

namespace {

constexpr char END_OF_INPUT = 0x1A;
constexpr std::int32_t INT_FIRST = -32768;
constexpr std::int32_t INT_LAST = 32767;

bool is_space(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The value of c as a digit in any base up to 16, or 99 when it is none.
int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 99;
}

// Makes sure the input holds an unread character, fetching the next keyboard line when the
// current one is used up. CR bytes never reach the readers; every line ends with LF.
void fill(Context& ctx) {
    KeyboardInput& in = ctx.INPUT;
    // Once set, the end is final: later reads throw without asking the keyboard again.
    if (in.ENDED) throw END_ERROR();
    if (in.POSITION < in.LINE.size()) return;
    // Puts a pending prompt on the screen before the read blocks.
    ctx.PORTS.console->flush();
    std::string typed;
    if (!ctx.PORTS.keyboard->read_line(typed)) {
        in.ENDED = true;
        throw END_ERROR();
    }
    in.LINE.clear();
    for (char c : typed)
        if (c != '\r') in.LINE += c;
    // Added even to an empty line, so RETURN alone still gives the readers one character.
    in.LINE += '\n';
    in.POSITION = 0;
}

void skip_blanks(Context& ctx) {
    while (is_space(PEEK_CHAR(ctx))) GET_CHAR(ctx);
}

// Digits in `base` with single underscores between them, accumulated into `value`. The value
// is kept from running away: anything past the 16-bit range is out of range anyway.
void read_digits(Context& ctx, int base, std::int64_t& value) {
    // The 99 for a non-digit exceeds every base, so one test refuses both other characters and
    // digits too big for the base, such as 2 in base 2.
    if (digit_value(PEEK_CHAR(ctx)) >= base) throw DATA_ERROR();
    for (;;) {
        value = value * base + digit_value(GET_CHAR(ctx));
        if (value > 1'000'000) value = 1'000'000;
        char next = PEEK_CHAR(ctx);
        // An underscore needs a digit on both sides: 1_000 reads as 1000, while 1__0 and 1_ are
        // refused.
        if (next == '_') {
            GET_CHAR(ctx);
            if (digit_value(PEEK_CHAR(ctx)) >= base) throw DATA_ERROR();
        } else if (digit_value(next) >= base) {
            return;
        }
    }
}

} // namespace

char PEEK_CHAR(Context& ctx) {
    fill(ctx);
    char c = ctx.INPUT.LINE[ctx.INPUT.POSITION];
    // The mark is not consumed, but ENDED keeps anything after it in the line from being read.
    if (c == END_OF_INPUT) {
        ctx.INPUT.ENDED = true;
        throw END_ERROR();
    }
    return c;
}

char GET_CHAR(Context& ctx) {
    char c = PEEK_CHAR(ctx);
    ++ctx.INPUT.POSITION;
    return c;
}

void PUT(Context& ctx, std::string_view text) {
    ctx.CURRENT_OUTPUT->put(text);
}

void PUT_CHAR(Context& ctx, char c) {
    ctx.CURRENT_OUTPUT->put(std::string_view(&c, 1));
}

void NEW_LINE(Context& ctx, int count) {
    for (int i = 0; i < count; ++i) ctx.CURRENT_OUTPUT->put("\r\n");
}

void PUT_LINE(Context& ctx, std::string_view text) {
    PUT(ctx, text);
    NEW_LINE(ctx);
}

std::string INTEGER_IMAGE(std::int32_t value, int width) {
    std::string digits = std::to_string(value);
    // A minus sign counts towards the width: -5 in width 6 gets four blanks.
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
    return digits;
}

void PUT_INTEGER(Context& ctx, std::int32_t value, int width) {
    PUT(ctx, INTEGER_IMAGE(value, width));
}

void PUT_INTEGER(Context& ctx, std::int32_t value) {
    PUT_INTEGER(ctx, value, ctx.INT_IO.DEFAULT_WIDTH);
}

std::string_view DAY_NAME(DAY day) {
    return DAY_NAMES.at(day);
}

namespace {

void put_name(Context& ctx, std::string_view name, int width) {
    std::string text(name);
    if (static_cast<int>(text.size()) < width)
        text.append(static_cast<std::size_t>(width) - text.size(), ' ');
    PUT(ctx, text);
}

} // namespace

void PUT_NAME(Context& ctx, DAY day, int width) {
    put_name(ctx, DAY_NAME(day), width);
}

void PUT_NAME(Context& ctx, HOUSECODE letter, int width) {
    put_name(ctx, std::string(1, static_cast<char>('A' + letter)), width);
}

std::int16_t GET_INT(Context& ctx) {
    skip_blanks(ctx);
    bool negative = false;
    char c = PEEK_CHAR(ctx);
    if (c == '+' || c == '-') {
        negative = c == '-';
        GET_CHAR(ctx);
    }
    if (!is_digit(PEEK_CHAR(ctx))) throw DATA_ERROR();

    std::int64_t value = 0;
    read_digits(ctx, 10, value);
    std::int64_t base = 10;

    c = PEEK_CHAR(ctx);
    if (c == '#' || c == ':') {
        const char delimiter = GET_CHAR(ctx);
        // The first number was the base: 16#FF# sets base 16, then reads 15 * 16 + 15 = 255.
        if (value < 2 || value > 16) throw DATA_ERROR();
        base = value;
        value = 0;
        read_digits(ctx, static_cast<int>(base), value);
        // A missing closing delimiter must leave the line end in place for the prompt's skip.
        if (PEEK_CHAR(ctx) != delimiter) throw DATA_ERROR();
        GET_CHAR(ctx);
    }

    c = PEEK_CHAR(ctx);
    if (c == 'E' || c == 'e') {
        GET_CHAR(ctx);
        if (PEEK_CHAR(ctx) == '+') GET_CHAR(ctx);
        if (!is_digit(PEEK_CHAR(ctx))) throw DATA_ERROR();
        std::int64_t exponent = 0;
        read_digits(ctx, 10, exponent);
        // The exponent is decimal but scales by the number's own base: 2E2 is 200 and 2#1#E3 is 8.
        // The zero test ends 0E999999 at once.
        for (std::int64_t i = 0; i < exponent && value != 0; ++i) {
            value *= base;
            if (value > 1'000'000) value = 1'000'000;
        }
    }

    if (negative) value = -value;
    // Checked after the sign is applied, so -32768 passes while 32768 is refused.
    if (value < INT_FIRST || value > INT_LAST) throw DATA_ERROR();
    return static_cast<std::int16_t>(value);
}

HOUSECODE GET_HOUSECODE_NAME(Context& ctx) {
    skip_blanks(ctx);
    if (!is_letter(PEEK_CHAR(ctx))) throw DATA_ERROR();
    std::string word;
    for (;;) {
        char c = PEEK_CHAR(ctx);
        if (is_letter(c) || is_digit(c)) {
            word += GET_CHAR(ctx);
        } else if (c == '_') {
            GET_CHAR(ctx);
            char next = PEEK_CHAR(ctx);
            if (!is_letter(next) && !is_digit(next)) throw DATA_ERROR();
        } else {
            break;
        }
    }
    // The word is read whole first, so AB is refused rather than taken as A with B left over.
    if (word.size() != 1) throw DATA_ERROR();
    char letter = word[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    // The letter is upper case by now, so only the top needs checking: c gives 2, Q is refused.
    if (letter > 'P') throw DATA_ERROR();
    return static_cast<HOUSECODE>(letter - 'A');
}

// Call it while the line end is unread; on a used-up line it waits for another and drops that
// whole.
void SKIP_LINE(Context& ctx) {
    while (GET_CHAR(ctx) != '\n') {
    }
}

// No terminating zero is stored, so use the returned count. With size 2, typing abc stores ab and
// leaves c and the line end.
int GET_LINE(Context& ctx, char* buffer, int size) {
    int count = 0;
    while (count < size) {
        char c = GET_CHAR(ctx);
        if (c == '\n') return count;
        buffer[count++] = c;
    }
    return count;
}

} // namespace halvo
