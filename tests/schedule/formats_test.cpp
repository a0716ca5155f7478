// Round trips: every event file to text (and CSV, JSON) and back to the identical bytes, odd
// records included; text to an event file and back to the same events.
#include "protocol/event_file_bytes.h"
#include "tool/schedule/commands/event_json.h"
#include "tool/schedule/formats.h"

#include <gtest/gtest.h>

#include <random>

namespace halvo::schedule {
namespace {

// Checks that the event file, text, CSV and JSON forms of a 128-slot table convert into one
// another without loss. An EventTable is the hub: the round trips write one out, read it back with
// the matching reader and compare bytes, strings or tables. Text takes two steps, PARSE_SCHEDULE
// and then RESOLVE_SCHEDULE, which table_of_text joins using the fixed date given here and no
// location. Failed reads add to an errors vector that the test owns, so messages pile up across
// calls until it is cleared.
When no_sun() {
    return {*DATE_OF("2025-06-18"), std::nullopt, [](std::int64_t) { return 0; }};
}

// Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function with a
// result. After a failure the caller still gets a table, built from whatever was parsed.
EventTable table_of_text(const std::string& text) {
    const Parsed parsed = PARSE_SCHEDULE(text, {});
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.errors.front().message) << "\n" << text;
    const Resolution r = RESOLVE_SCHEDULE(parsed.schedule, no_sun());
    EXPECT_TRUE(r.ok());
    return r.table;
}

// Tables whose files the round trips must keep byte for byte.
std::vector<EventTable> odd_tables() {
    std::vector<EventTable> tables;
    tables.push_back(VACANT_TABLE());
    EventTable full = VACANT_TABLE();
    // Fills every slot, each field cycling at its own period. Slot 100 gets days 101 (0x65),
    // 04:40, units byte 0x64 and function 0x02, since 100 % 3 is 1; slot 0 gets 0xF5, dim 15.
    // Adding 1 keeps the days from being empty, and the constant 0x01 keeps unit 16 set even where
    // s is 0.
    for (int s = 0; s < EVENT_SLOTS; ++s)
        full[static_cast<std::size_t>(s)] = {8,
                                             static_cast<std::uint16_t>(1 + s % 127),
                                             static_cast<std::uint16_t>(s % 24),
                                             static_cast<std::uint16_t>(s % 60),
                                             static_cast<std::uint16_t>(s),
                                             0x01,
                                             0x60,
                                             static_cast<std::uint16_t>(s % 3 ? 0x02 : 0xF5)};
    tables.push_back(full);
    // Slots 12 to 126 stay vacant, so this table also tests a wide gap before an occupied last
    // slot.
    EventTable odd = VACANT_TABLE();
    odd[0] = {8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02}; // words
    odd[1] = {7, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02}; // a mode the device does not define
    odd[2] = {0x0108, 1, 2, 3, 4, 5, 0x60, 2};          // a high byte
    odd[3] = {8, 0x80, 1, 2, 0x80, 0, 0x60, 2};         // bit 7 of the days
    odd[4] = {8, 0x01, 25, 61, 0x80, 0, 0x60, 2};       // no such time
    odd[5] = {8, 0x01, 1, 2, 0x80, 0, 0x61, 2};         // no such housecode
    odd[6] = {8, 0x01, 1, 2, 0, 0, 0x60, 2};            // no units
    odd[7] = {8, 0x01, 1, 2, 0x80, 0, 0x60, 0x32};      // a level on "on"
    odd[8] = {8, 0x01, 1, 2, 0x80, 0, 0x60, 0x34};      // dimming as the device reports it
    odd[9] = {4, 0x03, 1, 2, 0x80, 0, 0x60, 0x03};      // today on two days
    odd[10] = {2, 0x40, 0, 0, 0x00, 0x01, 0xC0, 0x05};  // tomorrow, words
    odd[11] = {0, 0, 0, 0, 0, 0, 0, 0};                 // a cleared record as a file holds it
    odd[127] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    tables.push_back(odd);
    // The fixed seed makes a failure repeatable. Plain remainders are used on the raw draws,
    // because the standard distributions may give different values in different libraries.
    std::mt19937 random(290);
    for (int n = 0; n < 20; ++n) {
        EventTable t = VACANT_TABLE();
        for (TIMER_EVENT& slot : t) {
            if (random() % 3 == 0) continue;
            std::array<std::uint16_t, EVENT_BYTES> f{};
            // About three values in four fit a byte; the rest span all 16 bits, so high bytes turn
            // up in any field.
            for (auto& v : f)
                v = static_cast<std::uint16_t>(random() % 4 ? random() % 256 : random() % 65536);
            // Half of the occupied slots become mode 8 dim records with a time that exists; level
            // 9 gives 9 * 16 + 5 = 0x95. Braces evaluate left to right, which fixes the order of
            // the draws, and f[4] and f[5] are read before the assignment replaces them.
            if (random() % 2)
                f = {8,
                     static_cast<std::uint16_t>(random() % 128),
                     static_cast<std::uint16_t>(random() % 24),
                     static_cast<std::uint16_t>(random() % 60),
                     f[4],
                     f[5],
                     HOUSECODE_CODES[random() % 16],
                     static_cast<std::uint16_t>(random() % 16 * 16 + 5)};
            // This mode would mark the slot vacant. The text lists only occupied slots, so the
            // other seven fields could not come back.
            if (f[0] == VACANT_ELEMENT) f[0] = 8;
            slot = TIMER_EVENT::of_fields(f);
        }
        tables.push_back(t);
    }
    return tables;
}

TEST(ScheduleFormats, EveryEventFileComesBackByteForByteThroughEachFormat) {
    for (const EventTable& table : odd_tables()) {
        // These bytes are the reference for all three formats. Each conversion starts from the
        // table read back from them, not from the one that was built.
        const std::vector<std::uint8_t> file = ENCODE_EVENT_FILE(table);
        EventTable read = VACANT_TABLE();
        std::vector<Error> errors;
        ASSERT_TRUE(TABLE_OF_X10(file, read, errors));

        const std::string text = TEXT_OF_TABLE(read);
        EXPECT_EQ(ENCODE_EVENT_FILE(table_of_text(text)), file) << text;

        EventTable from_csv = VACANT_TABLE();
        const std::string csv = CSV_OF_TABLE(read);
        // An ASSERT here ends the whole test, so the tables after a failing one are not tried. The
        // streamed message is evaluated only on failure, when errors should hold an entry.
        ASSERT_TRUE(TABLE_OF_CSV(csv, from_csv, errors)) << errors.front().message << "\n" << csv;
        EXPECT_EQ(ENCODE_EVENT_FILE(from_csv), file) << csv;

        EventTable from_json = VACANT_TABLE();
        const std::string json = tool::JSON_OF_TABLE(read);
        ASSERT_TRUE(TABLE_OF_JSON(json, from_json, errors)) << errors.front().message << json;
        EXPECT_EQ(ENCODE_EVENT_FILE(from_json), file) << json;
    }
}

TEST(ScheduleFormats, WordsWhereWordsSayItRawWhereNot) {
    // The expected strings are compared whole, so column widths, JSON key order and CSV quoting
    // are all fixed here. Slot 9 is "on" (low digit 2) with level 3 in the high digit, which the
    // words cannot express: text and CSV give only the raw fields, while JSON gives the words and
    // the raw fields, in decimal (0x32 is 50).
    EventTable t = VACANT_TABLE();
    t[0] = {8, 0x1F, 7, 0, 0x30, 0x00, 0x60, 0x02}; // units 3 and 4: a pair, not a range
    t[5] = {2, 0x40, 0, 0, 0x00, 0x01, 0xC0, 0x95};
    t[9] = {8, 0x01, 1, 2, 0x80, 0, 0x60, 0x32};
    EXPECT_EQ(TEXT_OF_TABLE(t),
              "# slot mode      days            time          units        function\n"
              "     0 normal    Mon-Fri         07:00         A3,4         on\n"
              "     5 tomorrow  Sun             00:00         P16          dim 9\n"
              "     9 raw       0008 0001 0001 0002 0080 0000 0060 0032\n");
    EXPECT_EQ(CSV_OF_TABLE(t), "slot,mode,days,time,units,function,level,raw\n"
                               "0,normal,Mon-Fri,07:00,\"A3,4\",on,,\n"
                               "5,tomorrow,Sun,00:00,P16,dim,9,\n"
                               "9,raw,,,,,,0008 0001 0001 0002 0080 0000 0060 0032\n");
    EXPECT_EQ(tool::JSON_OF_TABLE(t),
              "[{\"days\":[\"MON\",\"TUE\",\"WED\",\"THU\",\"FRI\"],\"function\":\"on\","
              "\"hour\":7,\"housecode\":\"A\",\"minute\":0,\"mode\":\"normal\",\"slot\":0,"
              "\"units\":[3,4]},"
              "{\"days\":[\"SUN\"],\"function\":\"dim\",\"hour\":0,\"housecode\":\"P\","
              "\"level\":9,\"minute\":0,\"mode\":\"tomorrow\",\"slot\":5,\"units\":[16]},"
              "{\"days\":[\"MON\"],\"function\":\"on\",\"hour\":1,\"housecode\":\"A\","
              "\"minute\":2,\"mode\":\"normal\",\"raw\":[8,1,1,2,128,0,96,50],\"slot\":9,"
              "\"units\":[1]}]\n");
}

TEST(ScheduleFormats, TextToEventFileToTextKeepsTheResolvedEvents) {
    // The two lines without a slot take 0 and 1, so the listing comes back in slot order, not in
    // the order written. "weekends" returns as Sat,Sun, and the named Saturday holds although the
    // date is a Wednesday.
    const std::string text = "normal Mon-Fri 07:00 A1-3,5 on\n"
                             "20 security weekends 22:30 B16 off\n"
                             "tomorrow Sat 06:00 C2 dim 15\n";
    const EventTable table = table_of_text(text);
    EventTable read = VACANT_TABLE();
    std::vector<Error> errors;
    ASSERT_TRUE(TABLE_OF_X10(ENCODE_EVENT_FILE(table), read, errors));
    EXPECT_EQ(TEXT_OF_TABLE(read),
              "# slot mode      days            time          units        function\n"
              "     0 normal    Mon-Fri         07:00         A1-3,5       on\n"
              "     1 tomorrow  Sat             06:00         C2           dim 15\n"
              "    20 security  Sat,Sun         22:30         B16          off\n");
    // The listing's heading starts with #, so the parser skips it and the output can be fed
    // straight back in.
    EXPECT_EQ(table_of_text(TEXT_OF_TABLE(read)), table);
}

TEST(ScheduleFormats, BrokenInputsAreRefusedWithTheirPlace) {
    EventTable t = VACANT_TABLE();
    std::vector<Error> errors;
    std::vector<std::uint8_t> file = ENCODE_EVENT_FILE(t);
    // One byte short first; the two bytes pushed below then make the file one byte too long.
    file.pop_back();
    EXPECT_FALSE(TABLE_OF_X10(file, t, errors));
    file.push_back(0);
    file.push_back(0);
    EXPECT_FALSE(TABLE_OF_X10(file, t, errors));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].message, "not an event file: 1 bytes follow its 128 slot records");

    errors.clear();
    EXPECT_FALSE(TABLE_OF_CSV("slot,mode,days,time,units,function,level,raw\n"
                              "0,normal,Mon-Fri,07:00,A3,on,,\n"
                              "1,normal,Mon-Fry,07:00,A3,on,,\n"
                              "normal,Mon,07:00,A3,on,,\n",
                              t, errors));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].line, 3);
    EXPECT_EQ(errors[1].line, 4);
    errors.clear();
    // The first input is well-formed JSON that lacks most of an event; the second is not JSON at
    // all.
    EXPECT_FALSE(TABLE_OF_JSON("[{\"slot\":3,\"mode\":\"normal\"}]", t, errors));
    EXPECT_FALSE(TABLE_OF_JSON("{", t, errors));
    EXPECT_EQ(errors.size(), 2u);
}

} // namespace
} // namespace halvo::schedule
