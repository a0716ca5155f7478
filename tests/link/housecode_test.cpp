/*
 * Checks the conversions between what a user names (housecode letter, day, unit, level and
 * function) and the device's bytes. The letter conversions work through the context, where
 * encoding writes the code that decoding then reads; the others return their byte directly.
 */
#include "link/housecode.h"

#include "protocol/event.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// The device's code byte of every letter, A to P.
constexpr std::uint8_t CODE_TABLE[16] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0,
                                         0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};

TEST(Housecode, EveryLetterEncodesToItsCodeAndDecodesBack) {
    for (int n = 0; n < 16; ++n) {
        const auto letter = static_cast<HOUSECODE>(n);
        const char name = static_cast<char>('A' + n);
        Session s;
        s.ctx.HOUSECODE_LETTER = letter;
        s.ctx.LINK_VALUES.HOUSECODE_CODE = 0x0F; // stale: in no row
        ENCODE_HOUSECODE(s.ctx);
        EXPECT_EQ(s.ctx.LINK_VALUES.HOUSECODE_CODE, CODE_TABLE[n]) << name;

        // Decoding must find the letter from another starting letter, M's 0x00 included.
        s.ctx.HOUSECODE_LETTER = letter == A ? B : A;
        DECODE_HOUSECODE(s.ctx);
        EXPECT_EQ(s.ctx.HOUSECODE_LETTER, letter) << name;
    }
}

TEST(Housecode, ACodeInNoRowLeavesTheLetterAsItWas) {
    // 0x61 differs from A's 0x60 only in its low bits, and 0xC8 from P's 0xC0, so decoding must
    // match the whole byte, not just its upper half.
    for (std::uint8_t code : {0x61, 0x01, 0x0F, 0x6F, 0xC8, 0xFF}) {
        for (HOUSECODE before : {A, K, P}) {
            Session s;
            s.ctx.HOUSECODE_LETTER = before;
            s.ctx.LINK_VALUES.HOUSECODE_CODE = code;
            DECODE_HOUSECODE(s.ctx);
            EXPECT_EQ(s.ctx.HOUSECODE_LETTER, before) << "code " << int{code};
            EXPECT_EQ(s.ctx.LINK_VALUES.HOUSECODE_CODE, code);
            EXPECT_EQ(s.console.bytes, "") << "nothing is reported";
        }
    }
}

TEST(Housecode, DayBitsRunFromMondayToSunday) {
    const std::uint8_t expected[7] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
    // The day's number is also its bit position, so MON must be 0 and SUN 6, which gives 0x40.
    for (int day = MON; day <= SUN; ++day)
        EXPECT_EQ(DAY_BIT(static_cast<DAY>(day)), expected[day]) << "day " << day;
}

TEST(Housecode, EachUnitSetsOneBitInOneOfTheTwoBytes) {
    struct Case {
        int unit;
        std::uint8_t units_1_8;
        std::uint8_t units_9_16;
    };
    // Bits run down from the top of each byte: unit 10 is the second of its eight, so 0x80 shifted
    // right once, 0x40. Units 8 and 9 test the change of byte.
    const Case cases[] = {{1, 0x80, 0x00}, {2, 0x40, 0x00},  {7, 0x02, 0x00},  {8, 0x01, 0x00},
                          {9, 0x00, 0x80}, {10, 0x00, 0x40}, {15, 0x00, 0x02}, {16, 0x00, 0x01}};
    for (const Case& c : cases) {
        EXPECT_EQ(UNIT_BIT_1_8(c.unit), c.units_1_8) << "unit " << c.unit;
        EXPECT_EQ(UNIT_BIT_9_16(c.unit), c.units_9_16) << "unit " << c.unit;
    }
}

TEST(Housecode, LevelAndFunctionByte) {
    struct Case {
        int level;
        std::uint8_t function;
        std::uint8_t byte;
    };
    const Case cases[] = {{0, FUNCTION_ON, 0x02},  {0, FUNCTION_OFF, 0x03},
                          {0, FUNCTION_DIM, 0x05}, {15, FUNCTION_DIM, 0xF5},
                          {7, FUNCTION_DIM, 0x75}, {1, FUNCTION_DIM, 0x15}};
    // The level fills the upper four bits: 7 with dim gives 0x70 + 0x05 = 0x75. Without int the
    // message would print the function as a character.
    for (const Case& c : cases)
        EXPECT_EQ(LEVEL_FUNCTION_OF(c.level, c.function), c.byte)
            << "level " << c.level << " function " << int{c.function};
}

} // namespace
} // namespace halvo::test
