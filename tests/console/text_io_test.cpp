/*
 * Checks the text layer below the prompts: writing numbers and names in a field, and reading
 * numbers, housecode letters and raw lines. Input comes as typed lines in a Session, and the
 * readers share one position in the current line. Most tests therefore check both the value and
 * the next unread character, since the next reader starts there. Bad input raises DATA_ERROR, and
 * the end of input END_ERROR.
 */
#include "console/text_io.h"

#include "console/errors.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <optional>

namespace halvo::test {
namespace {

TEST(Writing, IntegersAndNames) {
    struct Case {
        std::int32_t value;
        int width;
        const char* text;
    };
    // The width is a minimum: a shorter number is filled with blanks on the left, and a longer one
    // is written whole, as 123 in width 2. The sign counts, so -32768 exactly fills 6.
    for (const Case& c :
         {Case{5, 6, "     5"}, Case{0, 6, "     0"}, Case{-32768, 6, "-32768"},
          Case{-12, 0, "-12"}, Case{123, 2, "123"}, Case{7, 1, "7"}, Case{32767, 0, "32767"}}) {
        Session s;
        PUT_INTEGER(s.ctx, c.value, c.width);
        EXPECT_EQ(s.console.bytes, c.text) << c.value << " in width " << c.width;
    }
    Session s;
    PUT_INTEGER(s.ctx, 42); // the default width
    // Names are filled on the right, not the left: TUE in width 5 is followed by two blanks.
    // Without a width they get none, so SUN and A run together.
    PUT_NAME(s.ctx, TUE, 5);
    PUT_NAME(s.ctx, SUN);
    PUT_NAME(s.ctx, A);
    PUT_NAME(s.ctx, P, 3);
    NEW_LINE(s.ctx, 2);
    PUT_LINE(s.ctx, "ok");
    EXPECT_EQ(s.console.bytes, "    42TUE  SUNAP  \r\n\r\nok\r\n");
}

// The value a line reads as, or nullopt for DATA_ERROR; and the character left behind.
struct IntCase {
    const char* input;
    std::optional<std::int16_t> value;
    // 0 in the rows that expect DATA_ERROR, where it is not looked at.
    char next; // the next unread character after the number ('\n' for the line end)
};

class ReadInteger : public ::testing::TestWithParam<IntCase> {};

TEST_P(ReadInteger, ReadsTheNumberAndStopsAtItsEnd) {
    const IntCase& c = GetParam();
    Session s;
    // The second line shows that the reader stops at the line end: had it gone past, the next
    // character would be the a of "after".
    s.keyboard.type({c.input, "after"});
    if (c.value) {
        EXPECT_EQ(GET_INT(s.ctx), *c.value);
        EXPECT_EQ(PEEK_CHAR(s.ctx), c.next);
    } else {
        EXPECT_THROW(GET_INT(s.ctx), DATA_ERROR);
    }
}

// A based number may have an exponent, which is a power of its base: 16#1#E2 is 1 * 16 * 16 = 256.
// Refused are values outside 16 bits (1E5), negative exponents, bases 1 and 17, digits not below
// the base (8#8#), underscores not between two digits, and a closing mark that is absent or
// differs from the opening one (16#B:).
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadInteger,
    ::testing::Values(
        IntCase{"7", 7, '\n'}, IntCase{"   7", 7, '\n'}, IntCase{"+7", 7, '\n'},
        IntCase{"07", 7, '\n'}, IntCase{"7 more words", 7, ' '}, IntCase{"1.5", 1, '.'},
        IntCase{"-1", -1, '\n'}, IntCase{"\t -32768", -32768, '\n'}, IntCase{"32767", 32767, '\n'},
        IntCase{"1_1", 11, '\n'}, IntCase{"1E1", 10, '\n'}, IntCase{"2e+2", 200, '\n'},
        IntCase{"2E2", 200, '\n'}, IntCase{"16#B#", 11, '\n'}, IntCase{"16#ff#x", 255, 'x'},
        IntCase{"2#1010#", 10, '\n'}, IntCase{"2:1010:", 10, '\n'}, IntCase{"2#1_0#", 2, '\n'},
        IntCase{"16#1#E2", 256, '\n'}, IntCase{"-16#10#", -16, '\n'}, IntCase{"0E99999", 0, '\n'},
        IntCase{"32768", std::nullopt, 0}, IntCase{"-32769", std::nullopt, 0},
        IntCase{"99999", std::nullopt, 0}, IntCase{"1E5", std::nullopt, 0},
        IntCase{"abc", std::nullopt, 0}, IntCase{"-", std::nullopt, 0},
        IntCase{"+x", std::nullopt, 0}, IntCase{"1__0", std::nullopt, 0},
        IntCase{"1_", std::nullopt, 0}, IntCase{"2E-1", std::nullopt, 0},
        IntCase{"2E", std::nullopt, 0}, IntCase{"1#0#", std::nullopt, 0},
        IntCase{"17#1#", std::nullopt, 0}, IntCase{"2#102#", std::nullopt, 0},
        IntCase{"16#B", std::nullopt, 0}, IntCase{"16#B:", std::nullopt, 0},
        IntCase{"8#8#", std::nullopt, 0}, IntCase{"16##", std::nullopt, 0}));

TEST(ReadInteger, WaitsPastBlankLines) {
    Session s;
    s.keyboard.type({"", "   ", "\t", "  42"});
    EXPECT_EQ(GET_INT(s.ctx), 42);
    // Three blank lines and the one with the number, each fetched once.
    EXPECT_EQ(s.keyboard.reads, 4);
}

TEST(ReadInteger, CarriageReturnsNeverReachTheReader) {
    Session s;
    // The carriage return is removed rather than treated as a blank, so the digits on either side
    // join into 12.
    s.keyboard.type({"1\r2\r"});
    EXPECT_EQ(GET_INT(s.ctx), 12);
    EXPECT_EQ(PEEK_CHAR(s.ctx), '\n');
}

TEST(ReadInteger, EndOfInputRaisesEndError) {
    Session s;
    EXPECT_THROW(GET_INT(s.ctx), END_ERROR);
    EXPECT_THROW(GET_INT(s.ctx), END_ERROR) << "the end is met again by every read";

    Session marked;
    // A \x1a in the line counts as the end of input. The 5 on the next line is never reached,
    // neither by a number read nor by SKIP_LINE.
    marked.keyboard.type({"  \x1a", "5"});
    EXPECT_THROW(GET_INT(marked.ctx), END_ERROR);
    EXPECT_THROW(SKIP_LINE(marked.ctx), END_ERROR);
}

TEST(ReadName, HousecodeLetters) {
    struct Case {
        const char* input;
        std::optional<HOUSECODE> letter;
    };
    // The whole word is judged, not its first letter, so AA, A1 and A_ fail although A alone is
    // good. Leading blanks and small letters are accepted.
    for (const Case& c :
         {Case{"p", P}, Case{"A", A}, Case{"  m", M}, Case{"Q", std::nullopt},
          Case{"AA", std::nullopt}, Case{"1", std::nullopt}, Case{"A1", std::nullopt},
          Case{"A_", std::nullopt}, Case{"_A", std::nullopt}, Case{"", std::nullopt}}) {
        Session s;
        s.keyboard.type({c.input, "Z"});
        if (c.letter) {
            EXPECT_EQ(GET_HOUSECODE_NAME(s.ctx), *c.letter) << c.input;
        } else {
            EXPECT_THROW(GET_HOUSECODE_NAME(s.ctx), DATA_ERROR) << c.input;
        }
    }
}

TEST(ReadName, LeavesWhatFollowsTheWord) {
    Session s;
    s.keyboard.type({"A B"});
    EXPECT_EQ(GET_HOUSECODE_NAME(s.ctx), A);
    EXPECT_EQ(GET_CHAR(s.ctx), ' ');
    // The blank was taken by GET_CHAR; what remains of the line is the second word.
    EXPECT_EQ(GET_HOUSECODE_NAME(s.ctx), B);

    Session digit;
    digit.keyboard.type({"1"});
    EXPECT_THROW(GET_HOUSECODE_NAME(digit.ctx), DATA_ERROR);
    EXPECT_EQ(PEEK_CHAR(digit.ctx), '1') << "a first character that is no letter stays unread";
}

TEST(ReadLine, StopsWhenTheBufferIsFull) {
    Session s;
    s.keyboard.type({"abcde", "xy"});
    char buffer[2];
    // Two characters fill the buffer and c, d, e stay unread. The test takes the c, and SKIP_LINE
    // drops the rest so that the next read starts at "xy".
    EXPECT_EQ(GET_LINE(s.ctx, buffer, 2), 2);
    // The length is given because the buffer is full and has no room for a terminating NUL.
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(GET_CHAR(s.ctx), 'c');
    SKIP_LINE(s.ctx);
    EXPECT_EQ(GET_LINE(s.ctx, buffer, 2), 2);
    EXPECT_EQ(GET_CHAR(s.ctx), '\n') << "a line of exactly the buffer's size leaves its line end";

    Session empty;
    empty.keyboard.type({""});
    EXPECT_EQ(GET_LINE(empty.ctx, buffer, 2), 0);
    // With the buffer not full, the line end is consumed too: the position stands at the end of
    // the line, with nothing left for the next reader.
    EXPECT_EQ(empty.ctx.INPUT.POSITION, empty.ctx.INPUT.LINE.size());
}

} // namespace
} // namespace halvo::test
