// The daemon's status, built once from its parts: what the page, the bridge, info and the
// service manager's line read.
#include "support/simulated_aux.h"
#include "tool/serve/keeper/status_snapshot.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// Checks the whole status, as JSON and as one line, against exact text. A clock moved by hand
// feeds the keepers of the interface, the states and the schedule, which are first brought into
// trouble by a save that fails and a schedule that is refused. Three snapshots are then taken from
// the same keepers, so order matters: what one step changes shows in the later ones.
struct ManualClock : serve::Clock {
    // Must start at the 50'000'000 that unix_seconds subtracts; 20'000 more then moves UTC from
    // 09:00:20 to 09:00:40.
    std::int64_t ms = 50'000'000;
    int offset = 60;
    std::int64_t monotonic_ms() override { return ms; }
    // 2027-01-04 (a Monday) 09:00:20 UTC, 10:00:20 local, at the start.
    std::int64_t unix_seconds() override { return 1'799'053'220 + (ms - 50'000'000) / 1000; }
    int utc_offset_minutes(std::int64_t) override { return offset; }
};

TEST(StatusSnapshot, TellsTheLineTheClockTheTableTheScheduleAndTheStates) {
    ManualClock clock;
    serve::KeptInterface kept(clock, {});
    kept.clock_set(MON, 10, 3); // 3 minutes ahead of local time, to the second
    clock.ms += 20'000;
    EventTable table = VACANT_TABLE();
    // A1 on at 07:00 every day, the one slot in use, hence the event count of 1 below.
    table[4] = {MODE_NORMAL, 0x7F, 7, 0, 0x80, 0, 0x60, FUNCTION_ON};
    kept.table_uploaded(table);
    exchange::Request status;
    exchange::Result read;
    read.outcome = exchange::Outcome::DONE;
    read.acknowledged = true;
    read.status = 1;
    // 0xE0 is B while the event above uses 0x60, A, so the B in the JSON comes from this reply.
    read.status_reply = StatusReply{3, 10, 0x01, 0xE0, 0}; // Mon 10:03, base housecode B
    kept.exchange_done(status, read);

    serve::StatesKeeper states(clock, {}, [](const std::string&, std::string& error) {
        error = "No space left on device";
        return false;
    });
    // The change comes first so that there is something to save; the attempt fails at 09:00:40,
    // the "since" of the expected texts.
    states.changed();
    states.save_if_due();

    serve::ScheduleKeeper schedule(
        clock, kept, [](const std::string&) {},
        serve::ScheduleSource{"house.schedule",
                              [](std::string& text, std::string&) {
                                  // The hour starts at column 18, after the 17 characters before
                                  // it, so the refusal names 1:18.
                                  text = "3 normal Mon-Sun 25:00 A1 on\n";
                                  return true;
                              },
                              {},
                              std::nullopt});
    sim::SimulatedAux aux;
    tool::Client client(aux);
    schedule.run(client); // refused: nothing sent
    EXPECT_TRUE(aux.written().empty());

    const serve::StatusSnapshot s =
        serve::STATUS_SNAPSHOT({serve::LineState::OPEN, "", kept, states, &schedule, clock});
    // Compared as dumped text, so the order of keys counts too. The message is taken from the
    // keeper, which leaves its wording free to change.
    EXPECT_EQ(serve::STATUS_SNAPSHOT_JSON(s).dump(),
              R"({"line":{"state":"open","why":null},)"
              R"("device_clock":{"reckoned":"MON 10:03","ahead_minutes":3},)"
              R"("base_housecode":"B","table":{"known":true,"events":1},)"
              R"("schedule":{"file":"house.schedule","applied":null,"next_resolve":null},)"
              R"("schedule_refused":{"where":"house.schedule:1:18","message":)" +
                  nlohmann::json(schedule.last_refusal()->message).dump() +
                  R"(,"errors":1,"at":"2027-01-04T09:00:40Z"},)"
                  R"("states":"not saved since 2027-01-04T09:00:40Z: No space left on device",)"
                  R"("last_recovery":null,"scenes_running":[]})");
    EXPECT_EQ(serve::STATUS_SNAPSHOT_LINE(s),
              "line open, 1 timer events, clock 3 min ahead, schedule refused at "
              "house.schedule:1:18: " +
                  schedule.last_refusal()->message +
                  ", states not saved since 2027-01-04T09:00:40Z: No space left on device");

    // Lent: said with why; a table no longer known is said.
    kept.forget("the line lent");
    const serve::StatusSnapshot lent = serve::STATUS_SNAPSHOT(
        {serve::LineState::LENT, "lent to the menu program", kept, states, nullptr, clock});
    // The null schedule takes the refusal out of the line, though the keeper still holds it. After
    // forget the count of 1 stays, marked as to be read, and the clock part goes.
    EXPECT_EQ(serve::STATUS_SNAPSHOT_LINE(lent),
              "line lent (lent to the menu program), 1 timer events (table to be read), states "
              "not saved since 2027-01-04T09:00:40Z: No space left on device");
    EXPECT_EQ(serve::STATUS_SNAPSHOT_JSON(lent)["schedule"], nullptr);

    // A recovery after a power cut and the scenes that run are told as they were given.
    serve::StatusParts parts{serve::LineState::OPEN, "", kept, states, nullptr, clock};
    // 80 seconds after the clock's start at 09:00:20, so 09:01:40 whatever the clock says now.
    parts.last_recovery = 1'799'053'300;
    // Not in alphabetical order, so sorting them would fail the test.
    parts.scenes_running = {"evening", "away"};
    const nlohmann::ordered_json j = serve::STATUS_SNAPSHOT_JSON(serve::STATUS_SNAPSHOT(parts));
    EXPECT_EQ(j["last_recovery"], "2027-01-04T09:01:40Z");
    EXPECT_EQ(j["scenes_running"].dump(), R"(["evening","away"])");
}

} // namespace
} // namespace halvo::test
