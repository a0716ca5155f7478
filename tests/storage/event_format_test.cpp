/*
 * Checks ENCODE_EVENT_FILE and DECODE_EVENT_FILE in memory, with no session or device. A file
 * holds 128 records in slot order: one 16-bit element for a vacant slot, eight for a defined one,
 * low byte first, which gives 2 * (128 + 7 * defined) bytes. Decoding fills a table the caller
 * supplies and can report how many bytes it used. What the table held before therefore matters,
 * and the tests start from recognisable contents.
 */
#include "protocol/event_file_bytes.h"

#include "support/fakes.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

const TIMER_EVENT EVERY_DAY_A_ON = {MODE_NORMAL, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02};

// The stale values 1 to 7 differ from each other and from full_table's DAYS, so a test can tell an
// untouched slot from an overwritten one.
EventTable vacant_table() {
    EventTable table;
    for (TIMER_EVENT& slot : table) slot = {VACANT, 1, 2, 3, 4, 5, 6, 7};
    return table;
}

EventTable full_table() {
    EventTable table;
    for (int n = 0; n < 128; ++n) {
        const auto b = static_cast<std::uint16_t>(n);
        // MINUTE holds the slot number, which lets DecodesWhatItEncodes see that each vacant slot
        // kept its own stale fields.
        table[n] = {MODE_SECURITY, 0x15, 6, b, 0x01, 0x80, 0xC0, 0xA5};
    }
    return table;
}

// The 270-byte example: slot 0 defined, every other slot vacant.
Bytes example_file() {
    Bytes file = {0x08, 0, 0x7F, 0, 0x17, 0, 0x3B, 0, 0xFF, 0, 0xFF, 0, 0x60, 0, 0x02, 0};
    for (int i = 0; i < 127; ++i) file.insert(file.end(), {0xFF, 0x00});
    return file;
}

bool same_event(const TIMER_EVENT& a, const TIMER_EVENT& b) {
    return a.MODE == b.MODE && a.DAYS == b.DAYS && a.HOUR == b.HOUR && a.MINUTE == b.MINUTE &&
           a.UNITS_1_8 == b.UNITS_1_8 && a.UNITS_9_16 == b.UNITS_9_16 &&
           a.HOUSECODE_CODE == b.HOUSECODE_CODE && a.LEVEL_FUNCTION == b.LEVEL_FUNCTION;
}

TEST(EventFormat, EncodesTheEmptyTheFullAndTheExampleTable) {
    Bytes empty;
    for (int i = 0; i < 128; ++i) empty.insert(empty.end(), {0xFF, 0x00});
    EXPECT_EQ(ENCODE_EVENT_FILE(vacant_table()), empty) << "stale fields are not written";

    const Bytes full = ENCODE_EVENT_FILE(full_table());
    ASSERT_EQ(full.size(), 2048u);
    // Slot 5's record starts at 2 * (5 + 7 * 5) and holds its eight fields, low byte first.
    EXPECT_EQ(Bytes(full.begin() + 80, full.begin() + 96),
              (Bytes{9, 0, 0x15, 0, 6, 0, 5, 0, 0x01, 0, 0x80, 0, 0xC0, 0, 0xA5, 0}));

    EventTable example = vacant_table();
    example[0] = EVERY_DAY_A_ON;
    EXPECT_EQ(ENCODE_EVENT_FILE(example), example_file());
}

TEST(EventFormat, WritesAndReadsTheWhole16BitValues) {
    EventTable table = vacant_table();
    // The mode shares its low byte with the vacant mark 0x00FF, so a decoder that looked at one
    // byte would take the slot for vacant and lose its place in the file.
    table[3] = {0x01FF, 0x1234, 0xFFFF, 0x0100, 0, 0, 0x60, 0x02};
    const Bytes file = ENCODE_EVENT_FILE(table);
    ASSERT_EQ(file.size(), 2u * (128 + 7));
    // Slots 0 to 2 are vacant and take two bytes each, so slot 3's record starts at byte 6; these
    // are its first four fields.
    EXPECT_EQ(Bytes(file.begin() + 6, file.begin() + 14),
              (Bytes{0xFF, 0x01, 0x34, 0x12, 0xFF, 0xFF, 0x00, 0x01}));

    EventTable back = vacant_table();
    ASSERT_TRUE(DECODE_EVENT_FILE(file, back));
    EXPECT_TRUE(same_event(back[3], table[3])) << "0x01FF is no vacant mark: a defined record";
}

TEST(EventFormat, DecodesWhatItEncodes) {
    EventTable table = vacant_table();
    table[0] = EVERY_DAY_A_ON;
    // Together with slots 0 and 127 this covers the first, a middle and the last record, with runs
    // of vacant ones between them.
    table[64] = {MODE_TODAY, 0x04, 0, 0, 0x80, 0, 0xE0, 0x03};
    table[127] = {MODE_TOMORROW, 0x40, 12, 30, 0, 0x01, 0xC0, 0xF5};
    EventTable back = full_table();
    std::size_t used = 0;
    ASSERT_TRUE(DECODE_EVENT_FILE(ENCODE_EVENT_FILE(table), back, &used));
    // Three defined slots give 2 * (128 + 21) = 298 bytes.
    EXPECT_EQ(used, 2u * (128 + 7 * 3));
    for (int n = 0; n < 128; ++n) {
        if (table[n].MODE == VACANT) {
            EXPECT_EQ(back[n].MODE, VACANT) << "slot " << n;
            EXPECT_EQ(back[n].MINUTE, n) << "a vacant record leaves the stale fields, slot " << n;
        } else {
            EXPECT_TRUE(same_event(back[n], table[n])) << "slot " << n;
        }
    }
}

TEST(EventFormat, BytesAfterTheLastRecordAreNotLookedAt) {
    Bytes file = example_file();
    // The extra bytes look like the beginning of another defined record, yet they count neither as
    // an error nor as used.
    file.insert(file.end(), {0x08, 0x00, 0x01});
    EventTable table = vacant_table();
    std::size_t used = 0;
    EXPECT_TRUE(DECODE_EVENT_FILE(file, table, &used));
    EXPECT_EQ(used, 270u);
}

TEST(EventFormat, AFileThatEndsEarlyIsIncomplete) {
    const Bytes full = ENCODE_EVENT_FILE(full_table());
    const Bytes example = example_file();
    struct Case {
        // A reference, so full and example must outlive the cases.
        const Bytes& file;
        std::size_t length;
    };
    // Inside a record, between records, inside an element (an odd trailing byte), nothing.
    const Case cases[] = {{full, 0},     {full, 1},      {full, 2},     {full, 15},
                          {full, 16},    {full, 17},     {full, 2046},  {full, 2047},
                          {example, 16}, {example, 268}, {example, 269}};
    for (const Case& c : cases) {
        EventTable table = vacant_table();
        const Bytes cut(c.file.begin(), c.file.begin() + static_cast<long>(c.length));
        EXPECT_FALSE(DECODE_EVENT_FILE(cut, table)) << c.length << " bytes";
    }
}

TEST(EventFormat, AnIncompleteRecordLeavesItsSlotAsItWas) {
    const Bytes full = ENCODE_EVENT_FILE(full_table());
    EventTable table = vacant_table();
    // Twenty bytes are slot 0's 16 and the first two fields of slot 1. The call fails but slot 0
    // is already changed, so a caller that must keep its table on failure cannot decode straight
    // into it.
    ASSERT_FALSE(DECODE_EVENT_FILE(Bytes(full.begin(), full.begin() + 20), table));
    EXPECT_EQ(table[0].MODE, MODE_SECURITY) << "the whole first record was read";
    EXPECT_EQ(table[1].MODE, VACANT);
    EXPECT_EQ(table[1].DAYS, 1) << "half a record goes nowhere";
}

} // namespace
} // namespace halvo::test
