// Text forms: how the program writes text, line ends, integers and names to the current output,
// and how it reads integers, housecode names and lines from the keyboard.
//
// Readers work on the keyboard's character stream: whatever a reader does not consume stays
// for the next one. Every reader meets the end of input with END_ERROR.
#pragma once

#include "context/context.h"

#include <cstdint>
#include <string_view>

namespace halvo {

// Writing.
void PUT(Context& ctx, std::string_view text);      // the characters unchanged
void PUT_CHAR(Context& ctx, char c);                // one byte
void NEW_LINE(Context& ctx, int count = 1);         // count times CR LF
void PUT_LINE(Context& ctx, std::string_view text); // text, then one line end
// Right-justified in `width` (blanks on the left); a wider number is written whole.
void PUT_INTEGER(Context& ctx, std::int32_t value, int width);
void PUT_INTEGER(Context& ctx, std::int32_t value); // in INT_IO's default width 6
// Upper-case name, blanks on the right up to `width`.
void PUT_NAME(Context& ctx, DAY day, int width = 0);
void PUT_NAME(Context& ctx, HOUSECODE letter, int width = 0);

// Text forms as strings, for writers that build a line first.
std::string INTEGER_IMAGE(std::int32_t value, int width);
std::string_view DAY_NAME(DAY day);

// Reading.
// Passes over blanks and control characters 0x09-0x0D (waiting for further lines), then reads
// a signed integer with the underscore, based (16#B#, 2:1010:) and exponent (2E2) forms.
// DATA_ERROR on anything else or a value outside -32768..32767; the character that ends the
// number is not consumed.
std::int16_t GET_INT(Context& ctx);
// Passes over blanks as GET_INT, then reads a word and returns it as a housecode letter.
// DATA_ERROR when the first character is no letter (not consumed) or the word is no housecode.
HOUSECODE GET_HOUSECODE_NAME(Context& ctx);
// Reads and drops characters up to and including the next line end.
void SKIP_LINE(Context& ctx);
// Reads characters into `buffer` until the line end (consumed, not stored) or until `size`
// characters are in; then the rest of the line stays in the input. Returns the count.
int GET_LINE(Context& ctx, char* buffer, int size);

// The next unread character without taking it (reads a new line when needed).
char PEEK_CHAR(Context& ctx);
char GET_CHAR(Context& ctx);

} // namespace halvo
