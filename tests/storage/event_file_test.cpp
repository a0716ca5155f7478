/*
 * Runs SAVE_EVENTS and RESTORE_EVENTS against a Session, whose keyboard, files and device are
 * loaded beforehand and whose screen, frames and table are inspected afterwards. A save asks for a
 * name, counts the defined slots, writes the table to that name plus .X10 and waits for a closing
 * line. A restore asks in the same way, reads the records first, then erases the device and
 * downloads the defined slots in ascending order. Keyboard lines and device replies are consumed
 * in the order they were queued, so both must be set up before the call.
 */
#include "storage/save_restore.h"

#include "console/errors.h"
#include "events/event_table.h"
#include "protocol/event_file_bytes.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// DAYS 0x7F sets all seven day bits and the two 0xFF bytes set all sixteen units. example_file
// spells out the same values as bytes, so the two must change together.
const TIMER_EVENT EVERY_DAY_A_ON = {MODE_NORMAL, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02};
// ESC p and ESC q switch reverse video on and off on an H19, and 0x07 is the bell that the tests
// count with bells().
const std::string FILE_OPEN_ERROR = "\r\n\x1bp*** File Open Error - Try Again ***\x1bq\x07\r\n";

// A vacant slot is stored as a single 16-bit element, 0x00FF with the low byte first, so count is
// a number of slots and the result has twice as many bytes.
Bytes pairs_ff00(int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), {0xFF, 0x00});
    return bytes;
}

// The 270-byte example file: slot 0 NORMAL, every day, 23:59, all units of A, ON.
Bytes example_file() {
    // Each field takes two bytes, low byte first, so minute 59 becomes 0x3B, 0. The defined slot
    // needs 16 bytes and the 127 vacant ones 254, together 270.
    Bytes file = {0x08, 0, 0x7F, 0, 0x17, 0, 0x3B, 0, 0xFF, 0, 0xFF, 0, 0x60, 0, 0x02, 0};
    const Bytes rest = pairs_ff00(127);
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

// Every slot vacant with recognisable stale fields.
void vacate(Context& ctx) {
    for (int n = 0; n < 128; ++n) {
        const auto b = static_cast<std::uint16_t>(n);
        ctx.EVENT_TABLE[n] = {VACANT, 0x01, 1, b, 0x80, 0, 0x60, 0x02};
    }
    ctx.EVENTS_USED = 0;
}

// Slot n, NORMAL on Mondays at 1:n for unit 1 of housecode B, ON, in every slot.
void fill_all(Context& ctx) {
    for (int n = 0; n < 128; ++n) {
        // The remainder keeps the minute within 0 to 59, so slots 60 and 120 start again at minute
        // 0.
        const auto b = static_cast<std::uint16_t>(n % 60);
        ctx.EVENT_TABLE[n] = {MODE_NORMAL, 0x01, 1, b, 0x80, 0x00, 0xE0, 0x02};
    }
    ctx.EVENTS_USED = 128;
}

// The frame of command 3 for slot n as the table holds it.
Bytes download_frame(const TIMER_EVENT& e, int n) {
    // Slots lie eight bytes apart in the device: slot 0 is at 0x00, 0x00 and slot 2 at 0x10, 0x00,
    // low byte first.
    const EventAddress a = EVENT_ADDRESS(n);
    // Table fields are 16 bits wide but the frame has one byte for each, so just the low byte goes
    // out.
    auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    return framed({3, a.LOW, a.HIGH, low(e.MODE), low(e.DAYS), low(e.HOUR), low(e.MINUTE),
                   low(e.UNITS_1_8), low(e.UNITS_9_16), low(e.HOUSECODE_CODE),
                   low(e.LEVEL_FUNCTION), EVENT_CHECKSUM(e)});
}

// The replies of ERASE_ALL on a device whose base housecode is A.
void queue_erase(Session& s) {
    // The order matters: the first erase frame is answered by a status, the other two by an
    // acknowledgement. Replies for downloads have to be queued after these.
    s.device.reply(monday_status());
    s.device.reply(ack());
    s.device.reply(ack());
}
// These match the replies of queue_erase one by one. After command 4 come the code of housecode B
// and then that of A, so the device ends on the base housecode it began with.
const std::vector<Bytes> ERASE_FRAMES = {framed({4}), framed({0, 0xE0}), framed({0, 0x60})};

// Compares the stale fields of vacant slots too, so a restore that should change nothing is caught
// even if it only touches a slot that is not in use.
bool same_table(const EventTable& a, const EventTable& b) {
    for (int n = 0; n < 128; ++n) {
        const TIMER_EVENT &x = a[n], &y = b[n];
        if (x.MODE != y.MODE || x.DAYS != y.DAYS || x.HOUR != y.HOUR || x.MINUTE != y.MINUTE ||
            x.UNITS_1_8 != y.UNITS_1_8 || x.UNITS_9_16 != y.UNITS_9_16 ||
            x.HOUSECODE_CODE != y.HOUSECODE_CODE || x.LEVEL_FUNCTION != y.LEVEL_FUNCTION)
            return false;
    }
    return true;
}

// ---- Save

TEST(SaveEvents, AnEmptyTableGives256BytesAndZeroRightAligned) {
    Session s;
    vacate(s.ctx);
    s.ctx.EVENTS_USED = 5; // counted afresh
    // The first line answers the filename prompt and the empty one the closing pause.
    s.keyboard.type({"EVENTS", ""});
    SAVE_EVENTS(s.ctx);
    EXPECT_EQ(s.files.files.at("EVENTS.X10"), pairs_ff00(128));
    EXPECT_EQ(s.ctx.EVENTS_USED, 0);
    // Saving works from the table in memory alone and sends nothing to the device.
    EXPECT_TRUE(s.device.frames.empty());
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(2), "*****   SAVE CONFIGURATION   *****");
    EXPECT_EQ(screen.row_text(4), "Enter Filename:  >EVENTS");
    // The prompt with its two blanks and the > is 18 characters long; the typed name follows after
    // reverse video has been switched off.
    EXPECT_TRUE(screen.reverse(4, 1, 18));
    EXPECT_FALSE(screen.reverse(2, 1, 34));
    // The count is right-aligned in six columns: five blanks before 0 here, three before 128 in
    // the next test.
    EXPECT_EQ(screen.row_text(6), "     0 Timer Events Saved to Disk File: EVENTS");
    EXPECT_EQ(screen.row_text(9), "...Type <RETURN> to Continue...");
    EXPECT_EQ(screen.bells(), 0);
}

TEST(SaveEvents, AFullTableGives2048BytesAndRestoresAs128EventsInOrder) {
    Session s;
    fill_all(s.ctx);
    s.keyboard.type({"FULL", ""});
    SAVE_EVENTS(s.ctx);
    ASSERT_EQ(s.files.files.at("FULL.X10").size(), 2048u);
    EXPECT_EQ(s.screen().row_text(6), "   128 Timer Events Saved to Disk File: FULL");

    // The copy has to be taken before vacate overwrites the table, because both the expected
    // frames and the final comparison are made from it.
    const EventTable saved = s.ctx.EVENT_TABLE;
    vacate(s.ctx);
    queue_erase(s);
    // Each downloaded slot needs its own acknowledgement, so a full table takes 128 on top of the
    // three erase replies.
    for (int n = 0; n < 128; ++n) s.device.reply(ack());
    s.keyboard.type({"FULL", ""});
    RESTORE_EVENTS(s.ctx);
    std::vector<Bytes> expected = ERASE_FRAMES;
    for (int n = 0; n < 128; ++n) expected.push_back(download_frame(saved[n], n));
    EXPECT_EQ(s.device.frames, expected);
    EXPECT_EQ(s.ctx.EVENTS_USED, 128);
    EXPECT_TRUE(same_table(s.ctx.EVENT_TABLE, saved));
}

TEST(SaveEvents, TheExampleIsSavedAndRestoredByteExact) {
    Session s;
    vacate(s.ctx);
    s.ctx.EVENT_TABLE[0] = EVERY_DAY_A_ON;
    s.keyboard.type({"EX", ""});
    SAVE_EVENTS(s.ctx);
    EXPECT_EQ(s.files.files.at("EX.X10"), example_file());
    EXPECT_EQ(s.ctx.EVENTS_USED, 1);

    // The restore starts in a second session whose table is full, so that the effect of the 127
    // vacant records on defined slots becomes visible.
    Session r;
    r.files.files["EX.X10"] = example_file();
    fill_all(r.ctx);
    queue_erase(r);
    r.device.reply(ack());
    r.keyboard.type({"EX", ""});
    RESTORE_EVENTS(r.ctx);
    std::vector<Bytes> expected = ERASE_FRAMES;
    // The last byte is the sum of the eight event bytes modulo 256: 8 + 127 + 23 + 59 + 255 + 255
    // + 96 + 2 = 825 = 0x339, which leaves 0x39.
    expected.push_back(
        framed({3, 0x00, 0x00, 0x08, 0x7F, 0x17, 0x3B, 0xFF, 0xFF, 0x60, 0x02, 0x39}));
    EXPECT_EQ(r.device.frames, expected);
    EXPECT_EQ(r.ctx.EVENTS_USED, 1);
    EXPECT_EQ(r.ctx.EVENT_TABLE[1].MODE, VACANT) << "a vacant record empties a defined slot";
    EXPECT_EQ(r.ctx.EVENT_TABLE[1].HOUSECODE_CODE, 0xE0) << "and leaves its stale fields";
    const H19Screen& screen = r.screen();
    EXPECT_EQ(screen.row_text(2), "*****   RESTORE CONFIGURATION   *****");
    EXPECT_EQ(screen.row_text(4), "Enter Filename:  >EX");
    EXPECT_EQ(screen.row_text(6), "Reading Event File...");
    EXPECT_EQ(screen.row_text(8), "Downloading Events...");
    EXPECT_EQ(screen.row_text(10), "     1 Timer Events Restored From Disk File: EX");
    EXPECT_EQ(screen.row_text(13), "...Type <RETURN> to Continue...");
    EXPECT_EQ(screen.bells(), 0);
}

TEST(SaveEvents, AnExistingFileIsReplacedWithoutWarning) {
    Session s;
    vacate(s.ctx);
    // The old content is longer than the 256 bytes to be written, so any remainder of it would
    // show in the comparison.
    s.files.files["OLD.X10"] = Bytes(2048, 0x08);
    s.keyboard.type({"OLD", ""});
    SAVE_EVENTS(s.ctx);
    EXPECT_EQ(s.files.files.at("OLD.X10"), pairs_ff00(128));
    EXPECT_EQ(s.screen().bells(), 0);
}

TEST(SaveEvents, AFailedWriteKeepsTheOldFileAndSaysSo) {
    // A full table makes 2048 bytes, so these limits stop the write at the start, in the middle
    // and one byte before the end.
    for (long after : {0L, 100L, 2047L}) {
        Session s;
        fill_all(s.ctx);
        // A deliberately wrong count: it must become 128 even though the write fails.
        s.ctx.EVENTS_USED = 3;
        s.files.files["OLD.X10"] = example_file();
        s.files.fail_write_after = after;
        s.keyboard.type({"OLD", ""});
        SAVE_EVENTS(s.ctx);
        EXPECT_EQ(s.files.files.at("OLD.X10"), example_file()) << after;
        // No second file, such as a partly written one, may remain beside the old one.
        EXPECT_EQ(s.files.files.size(), 1u);
        EXPECT_EQ(s.ctx.EVENTS_USED, 128) << "the count is of the table";
        const H19Screen& screen = s.screen();
        EXPECT_EQ(screen.row_text(6), "*** File Write Error - Events Not Saved ***");
        EXPECT_TRUE(screen.reverse(6, 1, 43));
        EXPECT_EQ(screen.row_text(7), "OLD.X10: No space left on device") << "the reason, kept";
        EXPECT_EQ(screen.bells(), 1);
        EXPECT_EQ(s.console.bytes.find("Saved to Disk File"), std::string::npos);
        // The line read by the pause has already moved the cursor down, so the pause text stands
        // one row above it.
        EXPECT_EQ(screen.row_text(screen.cursor_row() - 1), "...Type <RETURN> to Continue...");
        EXPECT_TRUE(s.keyboard.lines.empty()) << "the pause read its line";
    }
}

// ---- File names

TEST(GetFilename, TheExtensionIsAlwaysAppendedToTheNameAsTyped) {
    struct Case {
        std::string typed;
        std::string file;
    };
    const Case cases[] = {{"EVENTS", "EVENTS.X10"},
                          {"", ".X10"},
                          {"EVENTS.X10", "EVENTS.X10.X10"},
                          {" my events ", " my events .X10"},
                          {"dir/Lower", "dir/Lower.X10"}};
    for (const Case& c : cases) {
        Session s;
        vacate(s.ctx);
        s.keyboard.type({c.typed, ""});
        SAVE_EVENTS(s.ctx);
        EXPECT_EQ(s.files.opened, std::vector<std::string>{c.file});
        EXPECT_EQ(s.files.files.count(c.file), 1u) << c.file;
        // The name is taken by its length and not up to a terminator, so an empty name and outer
        // blanks compare exactly.
        EXPECT_EQ(std::string(s.ctx.FILE_NAME, s.ctx.FILE_NAME_LENGTH), c.typed);
        // The text before the name is 40 characters long. The full row is cut to size because
        // row_text drops trailing blanks, which would lose the one at the end of " my events ".
        EXPECT_EQ(s.screen().row(6).substr(0, 40 + c.typed.size()),
                  "     0 Timer Events Saved to Disk File: " + c.typed);
    }
}

TEST(GetFilename, FortyCharactersAreTakenAndTheRestStaysInTheInput) {
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    ASSERT_EQ(forty.size(), 40u);
    struct Case {
        std::string typed;
        std::string left; // of the typed line, after the save's pause has read its share
    };
    // The pause reads up to two characters: the line end left by exactly forty, or "ef" of
    // a longer line, whose rest then waits for the next read.
    const Case cases[] = {{forty, ""}, {forty + "efgh", "gh\n"}, {forty + "e", ""}};
    for (const Case& c : cases) {
        Session s;
        vacate(s.ctx);
        // No line is queued for the pause; it has to be satisfied by what the name left over. With
        // one extra character, the pause takes that "e" and the line end, and nothing remains.
        s.keyboard.type({c.typed});
        SAVE_EVENTS(s.ctx);
        EXPECT_EQ(s.ctx.FILE_NAME_LENGTH, 40);
        EXPECT_EQ(s.files.opened, std::vector<std::string>{forty + ".X10"});
        EXPECT_EQ(s.keyboard.reads, 1) << "the pause took the rest of the typed line";
        EXPECT_EQ(s.ctx.INPUT.LINE.substr(s.ctx.INPUT.POSITION), c.left) << c.typed;
    }
}

TEST(GetFilename, ARefusedNameAsksAgain) {
    Session s;
    vacate(s.ctx);
    s.files.refused = {"LOCKED.X10"};
    // One line for the refused name, one for the name that opens, one for the pause.
    s.keyboard.type({"LOCKED", "FREE", ""});
    SAVE_EVENTS(s.ctx);
    EXPECT_EQ(s.files.opened, (std::vector<std::string>{"LOCKED.X10", "FREE.X10"}));
    EXPECT_EQ(s.files.files.count("FREE.X10"), 1u);
    const std::string& out = s.console.bytes;
    // Checks the raw bytes, since the screen alone would not show that the error comes directly
    // after the first prompt and the second prompt directly after the error.
    EXPECT_NE(out.find("\x1bpEnter Filename:  >\x1bq" + FILE_OPEN_ERROR +
                       "\r\n\x1bpEnter Filename:  >\x1bq"),
              std::string::npos);
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(6), "*** File Open Error - Try Again ***");
    EXPECT_EQ(screen.row_text(8), "Enter Filename:  >FREE");
    EXPECT_EQ(screen.row_text(10), "     0 Timer Events Saved to Disk File: FREE");
    EXPECT_EQ(screen.bells(), 1);
}

// ---- Restore

TEST(RestoreEvents, AMissingFileAsksAgainWithNothingSent) {
    Session s;
    fill_all(s.ctx);
    const EventTable before = s.ctx.EVENT_TABLE;
    s.keyboard.type({"NOPE", "NONE"});
    // Both names fail to open, so the prompt reads a third time, finds the keyboard exhausted and
    // ends with END_ERROR.
    EXPECT_THROW(RESTORE_EVENTS(s.ctx), END_ERROR) << "only a name that opens leaves the prompt";
    EXPECT_EQ(s.files.opened, (std::vector<std::string>{"NOPE.X10", "NONE.X10"}));
    EXPECT_TRUE(s.device.frames.empty());
    EXPECT_TRUE(same_table(s.ctx.EVENT_TABLE, before));
    EXPECT_EQ(s.ctx.EVENTS_USED, 128);
    EXPECT_EQ(s.screen().bells(), 2);
}

TEST(RestoreEvents, AFileWithoutEventsStillErasesTheDevice) {
    Session s;
    fill_all(s.ctx);
    s.files.files["EMPTY.X10"] = pairs_ff00(128);
    // Only the erase replies are queued, because a file of vacant records leads to no download.
    queue_erase(s);
    s.keyboard.type({"EMPTY", ""});
    RESTORE_EVENTS(s.ctx);
    EXPECT_EQ(s.device.frames, ERASE_FRAMES);
    EXPECT_EQ(s.ctx.EVENTS_USED, 0);
    EXPECT_EQ(COUNT_DEFINED(s.ctx.EVENT_TABLE), 0);
    EXPECT_EQ(s.screen().row_text(10), "     0 Timer Events Restored From Disk File: EMPTY");
}

TEST(RestoreEvents, ValuesAreTakenAsTheyStand) {
    Session s;
    vacate(s.ctx);
    // Slot 2: hour 0x1234, an unknown function 0x0107; every other slot vacant.
    Bytes file = pairs_ff00(2);
    // The two vacant records before it take four bytes, so this record begins at byte 4; with the
    // 125 after it the file again has 128 records.
    file.insert(file.end(),
                {0x09, 0, 0x7F, 0, 0x34, 0x12, 0x3B, 0, 0xFF, 0, 0xFF, 0, 0x61, 0, 0x07, 0x01});
    const Bytes rest = pairs_ff00(125);
    file.insert(file.end(), rest.begin(), rest.end());
    s.files.files["ODD.X10"] = file;
    queue_erase(s);
    s.device.reply(ack());
    s.keyboard.type({"ODD", ""});
    RESTORE_EVENTS(s.ctx);
    const TIMER_EVENT& slot = s.ctx.EVENT_TABLE[2];
    // The table keeps all 16 bits, although the device receives only 0x34 of the hour and 0x07 of
    // the function.
    EXPECT_EQ(slot.HOUR, 0x1234);
    EXPECT_EQ(slot.LEVEL_FUNCTION, 0x0107);
    ASSERT_EQ(s.device.frames.size(), 4u);
    // The low bytes are sent, the checksum made of them.
    const auto sum =
        static_cast<std::uint8_t>(0x09 + 0x7F + 0x34 + 0x3B + 0xFF + 0xFF + 0x61 + 0x07);
    // The sum is 861 = 0x35D, so the checksum is 0x5D; adding the dropped high bytes 0x12 and 0x01
    // would give another value.
    EXPECT_EQ(s.device.frames[3],
              framed({3, 0x10, 0x00, 0x09, 0x7F, 0x34, 0x3B, 0xFF, 0xFF, 0x61, 0x07, sum}));
}

TEST(RestoreEvents, WhatFollowsTheLastRecordIsNotRead) {
    Session s;
    vacate(s.ctx);
    Bytes file = example_file();
    file.insert(file.end(), {0x08, 0x00, 0x7F, 0x00, 0x01});
    s.files.files["EX.X10"] = file;
    // A read past the 270 bytes of the records would meet this error.
    s.files.read_error_after = 270;
    queue_erase(s);
    s.device.reply(ack());
    s.keyboard.type({"EX", ""});
    RESTORE_EVENTS(s.ctx);
    // Three erase frames and one download; the five extra bytes do not become an event.
    EXPECT_EQ(s.device.frames.size(), 4u);
    EXPECT_EQ(s.ctx.EVENTS_USED, 1);
    EXPECT_EQ(s.screen().bells(), 0);
}

TEST(RestoreEvents, AShortOrUnreadableFileChangesNothing) {
    const Bytes example = example_file();
    struct Case {
        Bytes file;
        int read_error_after;
        std::string report;
        std::string reason;
    };
    const std::string incomplete = "*** Event File Incomplete - Nothing Restored ***";
    const std::string unreadable = "*** Event File Read Error - Nothing Restored ***";
    // The lengths cover an empty file, half an element, a cut inside slot 0's record, a missing
    // last record (268) and half of the last record (269). The read errors strike at once and
    // after 101 bytes, when part of the table has already been read.
    const Case cases[] = {
        {{}, -1, incomplete, ""},
        {Bytes(example.begin(), example.begin() + 1), -1, incomplete, ""},
        {Bytes(example.begin(), example.begin() + 10), -1, incomplete, ""},
        {Bytes(example.begin(), example.begin() + 268), -1, incomplete, ""},
        {Bytes(example.begin(), example.begin() + 269), -1, incomplete, ""},
        {example, 0, unreadable, "Input/output error"},
        {example, 101, unreadable, "Input/output error"},
    };
    for (const Case& c : cases) {
        Session s;
        fill_all(s.ctx);
        // An arbitrary marker that shows whether a failed restore disturbs the link values.
        s.ctx.LINK_VALUES.HOUSECODE_CODE = 0x42;
        const EventTable before = s.ctx.EVENT_TABLE;
        s.files.files["CUT.X10"] = c.file;
        s.files.read_error_after = c.read_error_after;
        s.keyboard.type({"CUT", ""});
        RESTORE_EVENTS(s.ctx);
        const std::string label = std::to_string(c.file.size()) + " bytes";
        // The erase may start only after all 128 records have been read; otherwise a damaged file
        // would cost the device its events.
        EXPECT_TRUE(s.device.frames.empty()) << label;
        EXPECT_TRUE(same_table(s.ctx.EVENT_TABLE, before)) << label;
        EXPECT_EQ(s.ctx.EVENTS_USED, 128) << label;
        EXPECT_EQ(s.ctx.LINK_VALUES.HOUSECODE_CODE, 0x42) << label;
        const H19Screen& screen = s.screen();
        EXPECT_EQ(screen.row_text(6), "Reading Event File...") << label;
        EXPECT_EQ(screen.row_text(8), c.report) << label;
        // Both reports are 48 characters long, so one width serves every case.
        EXPECT_TRUE(screen.reverse(8, 1, 48)) << label;
        EXPECT_EQ(screen.row_text(9), c.reason) << label;
        EXPECT_EQ(screen.bells(), 1) << label;
        EXPECT_EQ(s.console.bytes.find("Downloading"), std::string::npos) << label;
        EXPECT_EQ(screen.row_text(screen.cursor_row() - 1), "...Type <RETURN> to Continue...");
        EXPECT_TRUE(s.keyboard.lines.empty()) << label;
    }
}

} // namespace
} // namespace halvo::test
