/*
 * Runs the event-defining dialogue from typed answers to stored slot and sent frames. Most tests
 * load a Session with keyboard lines and device replies, call DEFINE_EVENT, then compare the
 * console bytes, the frames, EVENT_TABLE and EVENTS_USED; two run the whole program instead, so
 * that start-up, menu and dialogue share one device. Replies are used up in the order they were
 * queued, so each script must list them in the order the program sends its commands: a status
 * request, then the download, for every event.
 */
#include "events/define.h"

#include "console/errors.h"
#include "events/event_table.h"
#include "shell/halvo.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <map>

namespace halvo::test {
namespace {

// Command 4 has no payload. Its reply carries the day byte from which TODAY and TOMORROW events
// get their days.
const Bytes STATUS_COMMAND = framed({4});

// ESC p turns reverse video on and ESC q turns it off. Neither p nor q is a hex digit, so the \x1b
// escape ends where it should.
std::string reverse(const std::string& text) {
    return "\x1bp" + text + "\x1bq";
}

// The literal is split after \x1b because E is a hex digit: written together, the compiler would
// read \x1bE as one escape. ESC E clears the screen, so the title lands on row 2.
const std::string TITLE = "\x1b"
                          "E\r\n*****   DOWNLOAD TIMER EVENTS   *****\r\n";
// The leading line end comes on top of the one that closes TITLE, which leaves row 3 empty and
// puts the first prompt on row 4.
const std::string EVENT_NUMBER = "\r\n" + reverse("Enter Event Number (0-127, -1 to Exit):  >");
// Only the question is in reverse video, its five leading spaces included; the warning line above
// it is plain.
const std::string WARNING = "\r\n***  WARNING - Event Already Defined  ***\r\n" +
                            reverse("     Enter 1 to Continue, 2 to Abort:  >");

// Lists the fields in the order they are sent, without the address and the checksum, so the result
// can be compared directly with fields_of a slot.
Bytes link_fields(const LinkValues& v) {
    return {v.MODE,      v.DAYS,       v.HOUR,           v.MINUTE,
            v.UNITS_1_8, v.UNITS_9_16, v.HOUSECODE_CODE, v.LEVEL_FUNCTION};
}

// A slot with a record no dialogue answer produces, so a test sees every field replaced.
constexpr TIMER_EVENT STALE = {9, 0x55, 21, 42, 0x0F, 0xF0, 0x90, 0xA5};

// Every answer after the event number, for one everyday NORMAL event at 23:59, all units of
// housecode A, on.
const std::initializer_list<std::string> EVERYDAY_ON = {"1", "0", "2", "23", "59",
                                                        "0", "2", "A", "1"};
// What the answers above must produce: mode 1 is stored as 8, day 0 as all seven bits, unit 0 as
// both bytes full, housecode A as 0x60 and function 1 as 0x02. The two "2" answers end the day and
// unit selections and store nothing.
const Bytes EVERYDAY_ON_FIELDS = {8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02};

// Ways out that change and send nothing: -1 at once, and declining to overwrite (which ends the
// whole dialogue, not only the event).
TEST(DefineEvent, LeavingWithoutAnEventChangesAndSendsNothing) {
    struct Case {
        const char* what;
        int slot;
        std::initializer_list<std::string> typed;
        std::string shown;
        // Answers still unread afterwards. Declining leaves the "-1" behind, which proves that no
        // second event number was asked for.
        std::size_t lines_left;
    };
    const Case cases[] = {
        {"-1 at once", 0, {"-1"}, TITLE + EVENT_NUMBER, 0},
        {"the overwrite declined", 5, {"5", "2", "-1"}, TITLE + EVENT_NUMBER + WARNING, 1},
    };
    for (const Case& c : cases) {
        Session s;
        // Slot 5 must be defined for the warning to appear; slot 0 is filled only to show that it
        // stays as it was.
        s.ctx.EVENT_TABLE[c.slot] = STALE;
        s.ctx.EVENTS_USED = 1;
        s.keyboard.type(c.typed);
        DEFINE_EVENT(s.ctx);
        // Not even the status request goes out on these paths.
        EXPECT_TRUE(s.device.frames.empty()) << c.what;
        EXPECT_EQ(s.console.bytes, c.shown) << c.what;
        EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[c.slot]), fields_of(STALE)) << c.what;
        EXPECT_EQ(s.ctx.EVENTS_USED, 1) << c.what;
        EXPECT_EQ(s.keyboard.lines.size(), c.lines_left) << c.what;
    }
}

// The first screen as the user sees it.
TEST(DefineEvent, TheFirstQuestionIsShownInReverse) {
    Session s;
    s.keyboard.type({"-1"});
    DEFINE_EVENT(s.ctx);
    EXPECT_EQ(s.screen().row_text(2), "*****   DOWNLOAD TIMER EVENTS   *****");
    EXPECT_EQ(s.screen().row_text(3), "");
    // The screen includes the typed answer, while console.bytes holds only what the program wrote;
    // that is why the exact-byte checks contain no answers.
    EXPECT_EQ(s.screen().row_text(4), "Enter Event Number (0-127, -1 to Exit):  >-1");
    // The prompt is 42 characters long, up to and including the > sign.
    EXPECT_TRUE(s.screen().reverse(4, 1, 42));
}

// Each mode, sent: the status request comes after the mode answer whatever the mode, and the
// slot, LINK_VALUES and the bytes sent agree field for field.
TEST(DefineEvent, EveryModeIsSentAsItIsStored) {
    struct Case {
        const char* what;
        int event;
        std::initializer_list<std::string> typed; // after the event number, up to the last answer
        // Matters to TODAY and TOMORROW only; the NORMAL and SECURITY rows get a day that differs
        // from their own and must ignore it.
        std::uint8_t current_day;                 // in the status reply
        Bytes sent;                               // after the sync: command, address, fields, sum
    };
    // Days run from Monday 0x01 to Sunday 0x40. TODAY copies the reported byte; TOMORROW shifts it
    // left by one, so 0x04 gives 0x08, and Sunday's 0x40 wraps to 0x01. A dim function holds the
    // level in the high four bits and 5 in the low ones: level 7 is 0x75. In the SECURITY row the
    // fields add up to 9+33+6+30+0+128+192+117 = 515, and 515 - 512 leaves the checksum 0x03.
    const Case cases[] = {
        {"normal every day",
         32,
         EVERYDAY_ON,
         0x01,
         {3, 0x00, 0x01, 8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02, 0x39}},
        {"security Monday and Saturday, dim 7",
         127,
         {"2", "2", "1", "7", "2", "6", "30", "9", "2", "p", "3", "7"},
         0x40,
         {3, 0xF8, 0x03, 9, 0x21, 6, 30, 0x00, 0x80, 0xC0, 0x75, 0x03}},
        {"today on a Wednesday",
         0,
         {"3", "0", "0", "1", "2", "M", "2"},
         0x04,
         {3, 0x00, 0x00, 4, 0x04, 0, 0, 0x80, 0x00, 0x00, 0x03, 0x8B}},
        {"tomorrow on a Wednesday",
         31,
         {"4", "12", "0", "16", "2", "B", "1"},
         0x04,
         {3, 0xF8, 0x00, 2, 0x08, 12, 0, 0x00, 0x01, 0xE0, 0x02, 0xF9}},
        {"tomorrow on a Saturday, dim 0",
         64,
         {"4", "7", "45", "8", "2", "J", "3", "0"},
         0x20,
         {3, 0x00, 0x02, 2, 0x40, 7, 45, 0x01, 0x00, 0xF0, 0x05, 0x6C}},
        {"tomorrow on a Sunday wraps to Monday",
         1,
         {"4", "1", "1", "0", "2", "P", "2"},
         0x40,
         {3, 0x08, 0x00, 2, 0x01, 1, 1, 0xFF, 0xFF, 0xC0, 0x03, 0xC6}},
        {"today on a reported day 0",
         2,
         {"3", "1", "1", "0", "2", "P", "2"},
         0x00,
         {3, 0x10, 0x00, 4, 0x00, 1, 1, 0xFF, 0xFF, 0xC0, 0x03, 0xC7}},
        {"tomorrow on a reported day 0",
         3,
         {"4", "1", "1", "0", "2", "P", "2"},
         0x00,
         {3, 0x18, 0x00, 2, 0x00, 1, 1, 0xFF, 0xFF, 0xC0, 0x03, 0xC5}},
        {"tomorrow of a two-bit day byte moves both bits",
         4,
         {"4", "1", "1", "0", "2", "P", "2"},
         0x03,
         {3, 0x20, 0x00, 2, 0x06, 1, 1, 0xFF, 0xFF, 0xC0, 0x03, 0xCB}},
    };
    for (const Case& c : cases) {
        Session s;
        // No overwrite answer is queued, because the slot is vacant in a new session; an
        // unexpected warning would take the mode answer and shift all that follow.
        s.keyboard.type({std::to_string(c.event)});
        s.keyboard.type(c.typed);
        s.keyboard.type({"-1"});
        s.device.reply(status_reply(10, 9, c.current_day, 0x60));
        s.device.reply(ack());
        DEFINE_EVENT(s.ctx);
        EXPECT_EQ(s.device.frames, (std::vector<Bytes>{STATUS_COMMAND, framed(c.sent)})) << c.what;
        // Skips the command and the two address bytes in front and drops the checksum at the end,
        // leaving the eight stored fields.
        const Bytes fields(c.sent.begin() + 3, c.sent.end() - 1);
        EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[c.event]), fields) << c.what;
        EXPECT_EQ(link_fields(s.ctx.LINK_VALUES), fields) << c.what;
        EXPECT_EQ(s.ctx.EVENTS_USED, 1) << c.what;
        EXPECT_TRUE(s.keyboard.lines.empty()) << c.what;
    }
}

// Checks the complete console stream and both frames of one event, so a changed space or line end
// anywhere in the dialogue shows up here.
TEST(DefineEvent, OneTodayEventWritesExactlyThis) {
    Session s;
    s.keyboard.type({"7", "3", "8", "15", "3", "2", "c", "3", "9", "-1"});
    s.device.reply(status_reply(10, 9, 0x10, 0x60));
    s.device.reply(ack());
    DEFINE_EVENT(s.ctx);
    // One pass of the unit selection. Unit 3 is the third bit from the top of the first unit byte,
    // 0x20 in the frame below.
    const std::string units = "\r\nSelect Unit Code:\r\n"
                              "To select a unit, enter a unit number (1-16)\r\n"
                              "To deselect, enter a negative unit number\r\n"
                              "To select all units, enter 0\r\n" +
                              reverse("Enter Selection:  >") + "\r\nSelected Unit(s): 3\r\n" +
                              reverse("Enter 1 to change selections, 2 to end selection:  >");
    // No day questions for TODAY; the level follows the function answer with no line end; the
    // next event number comes below on the same screen.
    EXPECT_EQ(s.console.bytes,
              TITLE + EVENT_NUMBER +
                  "Select Mode:\r\n  1 - NORMAL\r\n  2 - SECURITY\r\n  3 - TODAY\r\n"
                  "  4 - TOMORROW\r\n" +
                  reverse("Enter Selection:  >") + "\r\n" + reverse("Enter Hour (0-23):  >") +
                  "\r\n" + reverse("Enter Minutes (0-59):  >") + units + "\r\n\r\n" +
                  reverse("Enter Housecode (A-P):  >") + "\r\n" +
                  reverse("Enter Function (1-On, 2-Off, 3-Dim):  >") +
                  reverse("Enter Level (0-Bright, 15-Dark):  >") + EVENT_NUMBER);
    // Event 7 is at address 7 * 8 = 0x38, and the day 0x10 comes straight from the status reply.
    // The sum is 4+16+8+15+32+0+32+149 = 256.
    EXPECT_EQ(s.device.frames,
              (std::vector<Bytes>{STATUS_COMMAND, framed({3, 0x38, 0x00, 4, 0x10, 8, 15, 0x20, 0x00,
                                                          0x20, 0x95, 0x00})}))
        << "the checksum of these eight bytes wraps to 0";
}

TEST(DefineEvent, TheModeMenuFollowsTheAnswerDirectly) {
    Session s;
    s.ctx.EVENT_TABLE[9] = STALE;
    s.ctx.EVENTS_USED = 1;
    s.keyboard.type({"9", "1"});
    // The input ends at the mode prompt: the screen so far is what the user sees.
    EXPECT_THROW(DEFINE_EVENT(s.ctx), END_ERROR);
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(4), "Enter Event Number (0-127, -1 to Exit):  >9");
    // Return after the 9 moves the cursor to row 5, and the line end that opens WARNING moves it
    // on to row 6. The mode menu has no such opening line end, so it starts on row 8, right below
    // the answer.
    EXPECT_EQ(screen.row_text(5), "");
    EXPECT_EQ(screen.row_text(6), "***  WARNING - Event Already Defined  ***");
    EXPECT_FALSE(screen.reverse(6, 1, 1));
    EXPECT_EQ(screen.row_text(7), "     Enter 1 to Continue, 2 to Abort:  >1");
    // The 40 columns include the five leading spaces.
    EXPECT_TRUE(screen.reverse(7, 1, 40));
    EXPECT_EQ(screen.row_text(8), "Select Mode:");
    EXPECT_EQ(screen.row_text(12), "  4 - TOMORROW");
    EXPECT_EQ(screen.row_text(13), "Enter Selection:  >");
    EXPECT_EQ(screen.bells(), 0);
}

TEST(DefineEvent, OverwritingKeepsTheCountAndReplacesEveryField) {
    Session s;
    s.ctx.EVENT_TABLE[5] = STALE;
    s.ctx.EVENTS_USED = 1;
    // The "1" accepts the overwrite; it is the only answer a vacant slot would not ask for.
    s.keyboard.type({"5", "1"});
    s.keyboard.type(EVERYDAY_ON);
    s.keyboard.type({"-1"});
    s.device.reply(monday_status());
    s.device.reply(ack());
    DEFINE_EVENT(s.ctx);
    EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[5]), EVERYDAY_ON_FIELDS);
    EXPECT_EQ(s.ctx.EVENTS_USED, 1);
    EXPECT_EQ(s.device.frames.size(), 2u);
    // A find result of 0 means that the output begins with this text, so the mode menu follows the
    // warning with nothing in between.
    EXPECT_EQ(s.console.bytes.find(TITLE + EVENT_NUMBER + WARNING + "Select Mode:\r\n"), 0u);
}

TEST(DefineEvent, EachNewEventRaisesTheCountWhateverTheDeviceAnswers) {
    Session s;
    // One defined slot and a count of 1 agree at the start; two new events must then give 3.
    s.ctx.EVENT_TABLE[0] = STALE;
    s.ctx.EVENTS_USED = 1;
    s.keyboard.type({"1"});
    s.keyboard.type(EVERYDAY_ON);
    s.keyboard.type({"2"});
    s.keyboard.type(EVERYDAY_ON);
    s.keyboard.type({"-1"});
    s.device.reply(monday_status());
    s.device.reply(ack(0));
    s.device.reply(monday_status());
    s.device.reply({0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1}); // a bad acknowledge byte
    DEFINE_EVENT(s.ctx);
    EXPECT_EQ(s.ctx.EVENTS_USED, 3);
    EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[1]), EVERYDAY_ON_FIELDS);
    EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[2]), EVERYDAY_ON_FIELDS);
    // A status request and a download for each of the two events: the bad acknowledge causes no
    // repeat.
    EXPECT_EQ(s.device.frames.size(), 4u);
    EXPECT_NE(s.console.bytes.find("     0\x1bp - Illegal Acknowledge\x1bq\x07" + EVENT_NUMBER),
              std::string::npos)
        << "the bad acknowledge is reported and the next number asked for";
}

// The slot and the count change together, after the status reply and before the download. Silence
// at the status request therefore leaves both untouched, while silence at the download leaves the
// new event stored and, for a slot that was vacant, counted.
TEST(DefineEvent, ADeviceThatFallsSilentLeavesTheCountTrue) {
    struct Case {
        const char* what;
        bool overwrite;
        bool status_answers; // the device falls silent at the download instead
        std::uint16_t mode_after;
        std::int16_t count_after;
    };
    const Case cases[] = {
        {"silent at the status request, overwriting", true, false, 9, 2},
        {"silent at the status request, a vacant slot", false, false, VACANT, 1},
        {"silent at the download, overwriting", true, true, 8, 2},
        {"silent at the download, a vacant slot", false, true, 8, 2},
    };
    const Bytes stale = fields_of(STALE);
    for (const Case& c : cases) {
        Session s;
        // Event 0 is on the device in every case, so the count starts at 1, or at 2 when event 6
        // exists as well.
        std::map<int, Bytes> events{{0, stale}};
        if (c.overwrite) events[6] = stale;
        // Start-up reads the device's events first; the menu's status screen then needs a reply of
        // its own before the dialogue asks for another.
        s.device.reply(upload_reply(events));
        s.device.reply(monday_status()); // the menu
        if (c.status_answers) s.device.reply(monday_status());
        // Selection 4 of the menu opens the dialogue, and 6 is the event number.
        s.keyboard.type({"4", "6"});
        if (c.overwrite) s.keyboard.type({"1"});
        s.keyboard.type(EVERYDAY_ON);
        s.keyboard.type({""}); // the not-responding report's pause; then the input ends
        EXPECT_EQ(s.run(), EXIT_STOPPED) << c.what;
        EXPECT_NE(s.console.bytes.find("*** CP-290 Not Responding ***"), std::string::npos)
            << c.what;
        EXPECT_EQ(s.ctx.EVENT_TABLE[6].MODE, c.mode_after) << c.what;
        EXPECT_EQ(s.ctx.EVENTS_USED, c.count_after) << c.what;
    }
}

// The counts the status screens showed, in order.
std::vector<int> active_events_shown(const std::string& out) {
    std::vector<int> counts;
    const std::string label = " Active Events";
    // The number stands in the six columns before the label, and stoi skips its leading spaces.
    // The label needs at least six characters in front of it, or at - 6 wraps around and substr
    // throws.
    for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1))
        counts.push_back(std::stoi(out.substr(at - 6, 6)));
    return counts;
}

// Follows the count over three status screens: 1 after start-up, 2 once event 20 is added, and 2
// after the events are read again.
TEST(DefineEvent, FromTheMenuTheStatusScreenShowsTheNewCount) {
    Session s;
    s.device.reply(upload_reply({{10, {MODE_NORMAL, 0x01, 1, 1, 0x80, 0x00, 0x60, 0x02}}}));
    s.device.reply(monday_status()); // menu
    s.device.reply(monday_status()); // event 20
    s.device.reply(ack());
    s.device.reply(monday_status()); // menu
    s.device.reply(monday_status()); // event 10, overwritten
    s.device.reply({0xFF, 0xFF});    // the acknowledge breaks off
    // Whether event 10 was stored is not known: the device's events are read again.
    const Bytes kept = {MODE_NORMAL, 0x01, 1, 1, 0x80, 0x00, 0x60, 0x02};
    // The kept event 10 differs from the answers typed for it, so the last check can tell the
    // uploaded slot from the one the dialogue stored.
    s.device.reply(upload_reply({{10, kept}, {20, EVERYDAY_ON_FIELDS}}));
    s.device.reply(monday_status()); // menu
    s.keyboard.type({"4", "20"});
    s.keyboard.type(EVERYDAY_ON);
    s.keyboard.type({"-1", "4", "10", "1"});
    s.keyboard.type(EVERYDAY_ON);
    // The empty line answers the pause after the not-responding report, and 0 leaves the menu.
    s.keyboard.type({"", "0"});
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(active_events_shown(s.console.bytes), (std::vector<int>{1, 2, 2}));
    EXPECT_NE(s.console.bytes.find("*** CP-290 Not Responding ***"), std::string::npos);
    // Upload and menu status; status and download for event 20; menu status; status and download
    // for event 10; upload and menu status. The second upload is the eighth frame, index 7.
    EXPECT_EQ(s.device.frames.size(), 9u);
    EXPECT_EQ(s.device.frames[7], framed({5})) << "the upload before the menu";
    EXPECT_EQ(fields_of(s.ctx.EVENT_TABLE[10]), kept) << "the table is the device's again";
}

} // namespace
} // namespace halvo::test
