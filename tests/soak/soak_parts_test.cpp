// The soak's own yardsticks, held to outside facts: its zone reader to the tz database's
// transitions, its sunrise equation to python3-ephem's times, its schedule reader to the forms
// it claims and the errors it must give.
#include "soak/expected.h"
#include "soak/memory_check.h"
#include "soak/world.h"
#include "soak/zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace halvo::soak {
namespace {

using namespace std::chrono;

// The civil date becomes a count of days since 1970-01-01, times 86400, plus the time of day. No
// zone takes part, so every expected instant below is independent of the reader being tested.
std::int64_t utc(int y, unsigned m, unsigned d, int h, int min, int s = 0) {
    return (sys_days(year(y) / month(m) / day(d)).time_since_epoch().count()) * 86400LL + h * 3600 +
           min * 60 + s;
}
std::int64_t local(int y, unsigned m, unsigned d, int h, int min) {
    return utc(y, m, d, h, min); // local seconds are counted as if UTC
}

// ASSERT_TRUE needs a function that returns void, so a failed load is only recorded here and the
// test goes on with the zone as it stands.
Zone zone(const std::string& name) {
    Zone z;
    std::string error;
    EXPECT_TRUE(z.load(name, error)) << error;
    return z;
}

// The northern changes are tried one second before and at the instant itself, so a change read a
// second late or early fails. Sydney's summer time spans the new year, and its UTC dates lie a day
// before the local ones: 2 October 16:00 UTC is 3 October there.
TEST(SoakZone, OffsetsChangeAtTheDatabasesInstants) {
    struct Case {
        const char* zone;
        std::int64_t at;
        int offset;
    } cases[] = {
        {"Europe/Berlin", utc(2027, 3, 28, 0, 59, 59), 60},
        {"Europe/Berlin", utc(2027, 3, 28, 1, 0), 120},
        {"Europe/Berlin", utc(2027, 10, 31, 0, 59, 59), 120},
        {"Europe/Berlin", utc(2027, 10, 31, 1, 0), 60},
        {"Australia/Sydney", utc(2027, 4, 3, 15, 59, 59), 660},
        {"Australia/Sydney", utc(2027, 4, 3, 16, 0), 600},
        {"Australia/Sydney", utc(2027, 10, 2, 16, 0), 660},
        {"Europe/Oslo", utc(2027, 6, 21, 12, 0), 120},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zone(c.zone).offset_minutes(c.at), c.offset) << c.zone << " " << c.at;
    const Zone berlin = zone("Europe/Berlin");
    // One whole year as the range must give exactly its two changes, as UTC instants in ascending
    // order.
    EXPECT_EQ(berlin.changes(utc(2027, 1, 1, 0, 0), utc(2028, 1, 1, 0, 0)),
              (std::vector<std::int64_t>{utc(2027, 3, 28, 1, 0), utc(2027, 10, 31, 1, 0)}));
}

TEST(SoakZone, LocalTimesInTheSkippedAndTheDoubledHour) {
    const Zone berlin = zone("Europe/Berlin");
    // The plain case first: midnight at +60 minutes is 23:00 UTC of the day before.
    EXPECT_EQ(berlin.unix_of_local(local(2027, 3, 20, 0, 0)), utc(2027, 3, 19, 23, 0));
    // 02:30 does not happen on the spring night: the instant the clocks went forward.
    EXPECT_EQ(berlin.unix_of_local(local(2027, 3, 28, 2, 30)), utc(2027, 3, 28, 1, 0));
    // 02:30 happens twice on the autumn night: the first.
    EXPECT_EQ(berlin.unix_of_local(local(2027, 10, 31, 2, 30)), utc(2027, 10, 31, 0, 30));
    // 01:30 UTC lies half an hour after the autumn change, so this is the second 02:30 of that
    // night, and only the printed +01:00 tells it from the first.
    EXPECT_EQ(LOCAL_TEXT(berlin, utc(2027, 10, 31, 1, 30)), "2027-10-31T02:30:00+01:00");
    EXPECT_EQ(LOCAL_TEXT(zone("Australia/Sydney"), utc(2027, 1, 1, 0, 0)),
              "2027-01-01T11:00:00+11:00");

    Zone z;
    std::string error;
    // Two different refusals: a string that does not have the form of a zone name, and a
    // well-formed name with nothing behind it to read. The messages keep them apart.
    EXPECT_FALSE(z.load("../etc/passwd", error));
    EXPECT_NE(error.find("not a zone name"), std::string::npos) << error;
    EXPECT_FALSE(z.load("Mars/Olympus_Mons", error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(SoakSun, TheSunriseEquationIsWithinItsToleranceOfEphem) {
    // python3-ephem, the sun's upper limb at -0:34 (pressure 0), in local minutes.
    struct Case {
        bool sunrise;
        Location place;
        const char* zone;
        year_month_day date;
        // Minutes since local midnight with a decimal part, so 21 * 60 + 33.2 is 1293.2, or 21:33
        // and 12 seconds.
        double ephem;
    } cases[] = {
        {false, {52.52, 13.40}, "Europe/Berlin", 2027y / 6 / 21, 21 * 60 + 33.2},
        {true, {52.52, 13.40}, "Europe/Berlin", 2027y / 12 / 21, 8 * 60 + 14.75},
        {false, {-33.87, 151.21}, "Australia/Sydney", 2027y / 1 / 15, 20 * 60 + 9.07},
        {true, {-33.87, 151.21}, "Australia/Sydney", 2027y / 7 / 1, 7 * 60 + 1.07},
        {false, {-33.87, 151.21}, "Australia/Sydney", 2027y / 3 / 25, 19 * 60 + 0.5},
        {false, {69.65, 18.96}, "Europe/Oslo", 2027y / 5 / 5, 22 * 60 + 27.5},
    };
    for (const Case& c : cases) {
        // Set to true beforehand, so the check after the call also proves that SUN_MINUTES clears
        // it for an ordinary day.
        bool borderline = true;
        const auto m = SUN_MINUTES(c.sunrise, c.date, c.place, zone(c.zone), borderline);
        // ASSERT, because the next check dereferences the optional.
        ASSERT_TRUE(m) << c.zone;
        // Near the polar circle the sun crosses the horizon at a flat angle and a small error in
        // height becomes many minutes, so the place at 69.65 degrees gets the wider tolerance.
        EXPECT_NEAR(*m, c.ephem,
                    std::abs(c.place.latitude) < 60 ? SUN_TOLERANCE_MIN : SUN_TOLERANCE_FAR_MIN)
            << c.zone;
        EXPECT_FALSE(borderline);
    }
    // Tromsø: no sunset at midsummer, no sunrise at midwinter.
    bool borderline = false;
    // A day without the event gives an empty optional, not a time at the edge of the day.
    EXPECT_FALSE(
        SUN_MINUTES(false, 2027y / 6 / 21, {69.65, 18.96}, zone("Europe/Oslo"), borderline));
    EXPECT_FALSE(
        SUN_MINUTES(true, 2027y / 12 / 21, {69.65, 18.96}, zone("Europe/Oslo"), borderline));
}

TEST(SoakSchedule, TheFormsItReadsAndTheSlotsTheyTake) {
    std::vector<Line> lines;
    std::string error;
    ASSERT_TRUE(PARSE("# a comment\n"
                      "   normal Mon-Fri 07:00 A1,3-4 on\n"
                      "1  normal Sat,Sun sunset-0:30 B16 dim 9   # sun\n"
                      "   today random 18:30-22:00 C2 off\n"
                      "   tomorrow sunrise+1:05 P9 on\n",
                      lines, error))
        << error;
    ASSERT_EQ(lines.size(), 4u);
    // A line without a written slot takes the lowest free one: the first gets 0, and the 1 written
    // on the second line makes the third skip to 2.
    EXPECT_EQ(lines[0].slot, 0);
    EXPECT_EQ(lines[1].slot, 1);
    EXPECT_EQ(lines[2].slot, 2); // the lowest free after the written one
    EXPECT_EQ(lines[3].slot, 3);
    // Bit 0 is Monday, so Mon-Fri is 0x1F and Sat,Sun is 0x20 | 0x40 = 0x60. In a parsed line bit
    // 0 is also unit 1: units 1, 3 and 4 give 0b1101.
    EXPECT_EQ(lines[0].days, 0x1F);
    EXPECT_EQ(lines[0].units, 0b1101);
    EXPECT_EQ(lines[1].days, 0x60);
    EXPECT_EQ(lines[1].start.kind, Time::SUNSET);
    // For a sun time the minutes are a signed distance from the event, not a time of day:
    // sunset-0:30 is -30 and sunrise+1:05 is 65.
    EXPECT_EQ(lines[1].start.minutes, -30);
    EXPECT_EQ(lines[1].level, 9);
    ASSERT_TRUE(lines[2].end);
    EXPECT_EQ(lines[2].end->minutes, 22 * 60);
    EXPECT_EQ(lines[3].start.minutes, 65);

    // Resolved for Saturday 2027-03-20 in Berlin: today is Saturday, tomorrow Sunday.
    const Expected e = RESOLVE(lines, 2027y / 3 / 20, {52.52, 13.40}, zone("Europe/Berlin"));
    EXPECT_EQ(e[2].record.days, 0x20);
    EXPECT_EQ(e[2].record.mode, sim::MODE_TODAY);
    EXPECT_EQ(e[3].record.days, 0x40);
    // The level sits in the high four bits and the function in the low four.
    EXPECT_EQ(e[1].record.level_function, 9 * 16 + sim::FUNCTION_DIM);
    EXPECT_EQ(e[1].record.units_9_16, 0x01);
    // The record's unit bits run the other way from the parsed line's: unit 1 is 0x80 and unit 8
    // is 0x01, and the second byte does the same for 9 to 16, so B16 is 0x01.
    EXPECT_EQ(e[0].record.units_1_8, 0x80 | 0x20 | 0x10);
    EXPECT_TRUE(e[4].vacant);
    // A random event may stand at whichever minute the interface chose, so the comparison takes
    // 19:45 inside 18:30-22:00 and refuses 22:01. The housecode is then changed with the good
    // minute kept, so that it alone must cause the difference.
    sim::EventRecord r = e[2].record;
    r.hour = 22, r.minute = 1;
    EXPECT_NE(DIFFERENCE(e[2], r), ""); // outside the window
    r.hour = 19, r.minute = 45;
    EXPECT_EQ(DIFFERENCE(e[2], r), "");
    r.housecode = 0xE0;
    EXPECT_NE(DIFFERENCE(e[2], r), "");

    struct Bad {
        const char* text;
        const char* says;
    } bad[] = {
        {"normal Mon-Fri 25:00 A1 on\n", "line 1: a time"},
        {"security daily 07:00 A1 on\n", "line 1: mode 'security'"},
        {"normal Mon-Fri 07:00 A1 dim\n", "line 1: a dim level"},
        {"normal Mon-Fri 07:00 Q1 on\n", "line 1: units"},
        {"3 normal daily 07:00 A1 on\n3 normal daily 08:00 A1 off\n", "line 2: slot used twice"},
        {"normal daily 07:00 A1 on soon\n", "line 1: words after"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(PARSE(b.text, lines, error)) << b.text;
        // A match at position 0 makes this a test of the beginning: the line number and the
        // subject are held, the rest of the wording may change. A slot used twice is blamed on the
        // second line.
        EXPECT_EQ(error.rfind(b.says, 0), 0u) << error;
    }
}

} // namespace
} // namespace halvo::soak

namespace halvo::soak {
namespace {

// The process-level soak's check of a simulator's state file: the table against the schedule for
// the day, the clock run on since the file was saved, a lost memory, the grace at midnight.
TEST(SoakMemoryCheck, AStateFileIsHeldToTheScheduleAndLocalTime) {
    const Zone berlin = zone("Europe/Berlin");
    std::vector<Line> lines;
    std::string error;
    ASSERT_TRUE(PARSE("0 normal daily 06:45 A1 on\n5 normal daily 22:00 B2 off\n", lines, error))
        << error;
    sim::DeviceMemory right;
    right.has_data = true;
    // Slots 0 and 5 match the numbers written in the schedule. 0x80 is unit 1 and 0x40 unit 2, and
    // 0x7F is all seven days.
    right.events[0] = {sim::MODE_NORMAL, 0x7F, 6, 45, 0x80, 0, 0x60, sim::FUNCTION_ON};
    right.events[5] = {
        sim::MODE_NORMAL, 0x7F, 22, 0, 0x40, 0, static_cast<std::uint8_t>(sim::housecode_code('B')),
        sim::FUNCTION_OFF};
    right.modules[0].on = true;                        // A1
    const std::int64_t noon = utc(2027, 3, 20, 11, 0); // Saturday 12:00 in Berlin
    // The device counts its week from Monday 00:00, so Saturday is day 5.
    constexpr sim::Millis SATURDAY_NOON = (5 * 24 + 12) * 3600 * 1000LL;
    // Saved ten minutes ago, its clock then ten minutes before noon.
    right.clock_ms = SATURDAY_NOON - 600'000;
    // The file's age and the clock's lag are the same 600 s. Run on by its age, the saved clock
    // reads exactly noon and the expected error is 0.
    const std::int64_t saved = noon - 600;

    sim::DeviceMemory gap = right;
    gap.events[5] = {};
    sim::DeviceMemory slow = right;
    slow.clock_ms -= 90'000;
    sim::DeviceMemory lost = right;
    lost.has_data = false;
    struct Case {
        const char* what;
        // A reference, so the four memories must be declared before the table and outlive it.
        const sim::DeviceMemory& memory;
        std::int64_t at;
        std::size_t differ;
        std::int64_t clock_off;
        // 22:59 UTC is 23:59 in Berlin, which sets grace. Of these cases only the lost memory
        // turns the status false: a vacant slot or a slow clock is reported in its own field.
        bool grace, status;
    } cases[] = {
        {"right", right, noon, 0, 0, false, true},
        {"a slot vacant", gap, noon, 1, 0, false, true},
        {"the clock 90 s slow", slow, noon, 0, -90, false, true},
        {"the memory lost", lost, noon, 0, 0, false, false},
        {"a minute before midnight", right, utc(2027, 3, 20, 22, 59), 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json r;
        ASSERT_TRUE(CHECK_MEMORY(sim::serialize_memory(c.memory, saved), lines, {52.52, 13.40},
                                 berlin, c.at, r, error))
            << error;
        EXPECT_EQ(r["table"].size(), c.differ) << r.dump();
        EXPECT_EQ(r["clock_off_s"], c.clock_off);
        EXPECT_EQ(r["grace"], c.grace);
        EXPECT_EQ(r["status"], c.status);
        // Only modules that are on are listed, so one entry also says that no other unit is on.
        EXPECT_EQ(r["modules"], (nlohmann::json{{"A1", true}}));
    }
    nlohmann::json r;
    EXPECT_FALSE(CHECK_MEMORY("not a state file\n", lines, {52.52, 13.40}, berlin, noon, r, error));
    EXPECT_EQ(error, "line 1: not a cp290-sim memory file");
}

} // namespace
} // namespace halvo::soak
