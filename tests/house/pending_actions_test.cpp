// Pending actions: the end of a `--for` and the waiting steps of a scene, kept in the state
// folder across restarts, with what a dim's end sets back.
#include "tool/house/pending_actions.h"

#include "house_fixture.h"
#include "tool/client/config.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

using house::Action;
using house::By;
using house::Pending;
using house::PendingActions;

constexpr Action OFF{FUNCTION_OFF, 0};
constexpr Action ON{FUNCTION_ON, 0};
constexpr Action DIM(int level) {
    return {FUNCTION_DIM, level};
}

// Leaving dim out with Level::DIM means a dimmed unit whose level is not known, which differs from
// level 0.
serve::UnitState state(serve::Level level, std::optional<int> dim = std::nullopt) {
    return {level, dim, 0, serve::Source::COMMAND};
}

TEST(ForEndsWith, AnOnEndsOffAndADimGoesBackToTheStateBefore) {
    struct Case {
        const char* what;
        Action command;
        std::optional<serve::UnitState> before;
        Action ends_with;
    };
    // An on ends off whatever came before. A dim goes back to the known state, and to full on
    // where the state or its level is unknown. Level 0 is a real level, the brightest, so it must
    // not be taken for a missing one: DIM(0) comes back as DIM(0), not ON.
    const Case cases[] = {
        {"on, was off", ON, state(serve::Level::OFF), OFF},
        {"on, was dimmed", ON, state(serve::Level::DIM, 4), OFF},
        {"on, nothing known", ON, std::nullopt, OFF},
        {"dim, was off", DIM(9), state(serve::Level::OFF), OFF},
        {"dim, was on", DIM(9), state(serve::Level::ON), ON},
        {"dim, was dimmed to 3", DIM(9), state(serve::Level::DIM, 3), DIM(3)},
        {"dim, was dimmed to the brightest", DIM(9), state(serve::Level::DIM, 0), DIM(0)},
        {"dim, was dimmed, level unknown", DIM(9), state(serve::Level::DIM), ON},
        {"dim, nothing known", DIM(9), std::nullopt, ON},
    };
    for (const Case& c : cases)
        EXPECT_EQ(house::FOR_ENDS_WITH(c.command, c.before), c.ends_with) << c.what;
}

TEST(ActionText, ReadsBackWhatItWritesAndNothingElse) {
    // Levels 0 and 15 are the two ends of the range, so the round trip covers both limits.
    for (const Action a : {ON, OFF, DIM(0), DIM(15)})
        EXPECT_EQ(house::READ_ACTION(house::ACTION_TEXT(a)), a) << house::ACTION_TEXT(a);
    // Reading is strict: case matters, a dim needs its level, the level must lie in 0 to 15, and
    // nothing may follow it.
    for (const char* bad : {"", "On", "dim", "dim ", "dim 16", "dim -1", "dim 7x", "bright"})
        EXPECT_FALSE(house::READ_ACTION(bad)) << bad;
}

class PendingList : public testing::Test {
  protected:
    // Each call gives a new object over the same clock, folder and log, so calling it again stands
    // for a restart of the daemon: what was pending can only come back through the file, by way of
    // start().
    PendingActions make() {
        return PendingActions(clock_, folder_, house::PENDING_FILE_NAME(),
                              [this](const std::string& l) { log_.push_back(l); });
    }
    std::int64_t now() { return clock_.unix_seconds(); }
    ManualClock clock_;
    MemoryFolder folder_;
    std::vector<std::string> log_;
};

TEST_F(PendingList, DueInOrderCancelledByIdOrByANewerCommandAndWrittenOnEveryChange) {
    PendingActions pending = make();
    EXPECT_TRUE(pending.start().empty()) << "no file yet";
    EXPECT_TRUE(log_.empty()) << "a missing file is no trouble";
    EXPECT_FALSE(pending.next_due());

    // Added out of due order on purpose: the offsets are 1200, 600, 900 and 60 s. A3 appears
    // twice, and the later add does not replace the earlier one; dropping what waits for a unit
    // takes an explicit cancel_for_unit().
    pending.add({"t2", A, 3, OFF, now() + 1200, By::TIMER});
    pending.add({"t1", B, 4, DIM(2), now() + 600, By::TIMER});
    pending.add({"evening.3", A, 5, ON, now() + 900, By::SCENE});
    pending.add({"t3", A, 3, ON, now() + 60, By::TIMER});
    EXPECT_EQ(folder_.writes.size(), 4u);
    EXPECT_EQ(pending.next_due(), now() + 60);

    EXPECT_FALSE(pending.cancel("t9"));
    EXPECT_TRUE(pending.cancel("t1"));
    // The cancelled entries come back in due order, t3 at 60 s before t2 at 1200 s, although t2
    // was added first.
    const std::vector<Pending> cancelled = pending.cancel_for_unit(A, 3);
    ASSERT_EQ(cancelled.size(), 2u) << "both that waited for A3";
    EXPECT_EQ(cancelled[0].id, "t3");
    EXPECT_EQ(cancelled[1].id, "t2");
    EXPECT_TRUE(pending.cancel_for_unit(A, 3).empty());
    // Four adds, the cancel of t1 and the first cancel for A3 make six. The unknown id t9 and the
    // second cancel for A3 changed nothing.
    EXPECT_EQ(folder_.writes.size(), 6u) << "a cancel that found nothing writes nothing";

    pending.add({"t4", C, 16, OFF, now() + 900, By::TIMER}); // due with the scene's step
    // One second short of the 900 s both remaining entries wait for; the next second makes them
    // exactly due, and an entry due at this very second is taken.
    clock_.advance_s(899);
    EXPECT_TRUE(pending.take_due().empty());
    clock_.advance_s(1);
    const std::vector<Pending> due = pending.take_due();
    ASSERT_EQ(due.size(), 2u);
    // Both have the same due time, and the one added first comes out first.
    EXPECT_EQ(due[0].id, "evening.3");
    EXPECT_EQ(due[1].id, "t4");
    EXPECT_TRUE(pending.items().empty());
    EXPECT_FALSE(pending.next_due());

    // The file holds what is pending after each change.
    pending.add({"t5", P, 1, DIM(7), now() + 30, By::SCENE});
    std::vector<Pending> read;
    std::string error;
    ASSERT_TRUE(house::READ_PENDING_FILE(folder_.files.at("cp290-pending.json"), read, error))
        << error;
    EXPECT_EQ(read, pending.items());
}

TEST_F(PendingList, AtTheStartOneLessThanTenMinutesLateRunsAndALaterOneIsDropped) {
    {
        // The first object lives in this block only, so the one made below has nothing but the
        // file to go by.
        PendingActions before = make();
        before.add({"late", A, 1, OFF, now() + 10, By::TIMER});
        before.add({"edge", A, 2, OFF, now() + 11, By::TIMER});
        before.add({"soon", A, 3, DIM(4), now() + 599, By::SCENE});
        before.add({"later", A, 4, ON, now() + 3600, By::TIMER});
    }
    // 610 s on, "late" (due at 10 s) is exactly 600 s late and is dropped, "edge" (11 s) is 599 s
    // late and still runs, "soon" (599 s) is 11 s late, and "later" (3600 s) is still to come. The
    // limit of ten minutes is thus itself too late.
    clock_.advance_s(610); // the daemon was down
    PendingActions pending = make();
    const std::vector<Pending> run = pending.start();
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[0].id, "edge") << "599 s late";
    EXPECT_EQ(run[1].id, "soon");
    ASSERT_EQ(pending.items().size(), 1u);
    EXPECT_EQ(pending.items()[0].id, "later");
    // Dropped entries are logged as well as those that run, in due order. The start of the clock
    // is 18:00:00 local, so 10 s after it prints as 18:00:10+01:00.
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "pending A1 off (timer late) was due at 2027-01-02T18:00:10+01:00: "
                        "dropped, 10 min late",
                        "pending A2 off (timer edge) was due at 2027-01-02T18:00:11+01:00: run "
                        "now, 9 min 59 s late",
                        "pending A3 dim 4 (scene soon) was due at 2027-01-02T18:09:59+01:00: "
                        "run now, 11 s late",
                    }));
    // The file no longer holds them: a second start runs nothing again.
    log_.clear();
    // The clock has not moved, so anything left in the file by mistake would run or be logged
    // again here. "later" is still pending but has 2990 s to go.
    EXPECT_TRUE(make().start().empty());
    EXPECT_TRUE(log_.empty());
}

TEST_F(PendingList, PendingJsonShape) {
    PendingActions pending = make();
    // The later one is added first; the JSON still lists by due time. 1200 s after 18:00:00 is
    // 18:20:00, and the time carries the clock's offset.
    pending.add({"t1", A, 3, OFF, now() + 1200, By::TIMER});
    pending.add({"evening.2", B, 12, DIM(9), now() + 30, By::SCENE});
    EXPECT_EQ(
        house::PENDING_JSON(clock_, pending.items()).dump(),
        R"([{"id":"evening.2","unit":"B12","action":"dim 9","due":"2027-01-02T18:00:30+01:00","by":"scene"},)"
        R"({"id":"t1","unit":"A3","action":"off","due":"2027-01-02T18:20:00+01:00","by":"timer"}])");
}

TEST_F(PendingList, AFileNotReadAndAWriteThatFailsAreLoggedAndNothingIsLost) {
    // The housecodes go from A to P, so Q3 names no unit. The message counts entries from 1, and
    // one bad entry makes the whole file unread.
    folder_.files["cp290-pending.json"] = "{\"format\": \"halvo pending actions\", \"version\": 1, "
                                          "\"pending\": [{\"id\": \"t1\", \"unit\": \"Q3\"}]}";
    PendingActions pending = make();
    EXPECT_TRUE(pending.start().empty());
    EXPECT_EQ(log_, std::vector<std::string>{"pending actions not read: cp290-pending.json: "
                                             "pending action 1: no unit such as A3"});
    EXPECT_TRUE(folder_.writes.empty()) << "the file is left as it was until a change";

    // Only the next write fails. The entry stays in memory, trouble() reports the failed save, and
    // the following add writes the whole list and clears the trouble.
    folder_.failures = 1;
    pending.add({"t1", A, 3, OFF, now() + 60, By::TIMER});
    EXPECT_EQ(log_.back(), "pending actions not saved: cannot write cp290-pending.json: No space "
                           "left on device");
    ASSERT_TRUE(pending.trouble());
    pending.add({"t2", A, 4, OFF, now() + 60, By::TIMER});
    EXPECT_FALSE(pending.trouble());
    std::vector<Pending> read;
    std::string error;
    ASSERT_TRUE(house::READ_PENDING_FILE(folder_.files.at("cp290-pending.json"), read, error));
    EXPECT_EQ(read.size(), 2u) << "the one whose write failed is in the next";

    // No JSON at all, JSON that is not an object, and a version other than 1: each is refused,
    // even with the right format name and an empty list.
    for (const char* bad : {"", "[]",
                            "{\"format\": \"halvo pending actions\", \"version\": 2, "
                            "\"pending\": []}"})
        EXPECT_FALSE(house::READ_PENDING_FILE(bad, read, error)) << bad;
}

// One command for units of several housecodes becomes one entry per unit, all under one timer id,
// so that each unit can end in its own earlier state while a single cancel stops them all.
TEST_F(PendingList, ACommandForSeveralUnitsIsOneTimerWithEachUnitsOwnEnd) {
    serve::StateTable before;
    Report dimmed;
    dimmed.housecode_code = HOUSECODE_CODE_OF(A);
    dimmed.units.add(4);
    dimmed.function = FUNCTION_DIM_REPORTED;
    before.apply(dimmed, serve::Source::COMMAND, 6, 0); // A4 at 6; A3 and B1 not known
    // The copy keeps housecode A; only the units and the function are replaced.
    Report off = dimmed;
    off.units = UnitSet::of_bytes(0x20, 0); // A3
    off.function = FUNCTION_OFF;
    before.apply(off, serve::Source::COMMAND, std::nullopt, 0);

    PendingActions pending = make();
    pending.add({"t7", B, 2, OFF, now() + 5, By::TIMER});
    EXPECT_EQ(pending.new_timer_id(), "t8");
    // In the first byte unit 1 is the top bit: 0x80 is unit 1, 0x20 unit 3, 0x10 unit 4. So 0x30
    // is A3 and A4, and 0x80 is B1.
    const std::vector<std::pair<HOUSECODE, UnitSet>> targets = {{A, UnitSet::of_bytes(0x30, 0)},
                                                                {B, UnitSet::of_bytes(0x80, 0)}};
    // The ends follow the state before the dim: A3 was off and goes off, A4 was at 6 and returns
    // to 6, and B1 is not in the table and so ends on.
    pending.add(house::PENDING_FOR(targets, DIM(12), now() + 600, before, "t8"));
    EXPECT_EQ(pending.items(), (std::vector<Pending>{{"t7", B, 2, OFF, now() + 5, By::TIMER},
                                                     {"t8", A, 3, OFF, now() + 600, By::TIMER},
                                                     {"t8", A, 4, DIM(6), now() + 600, By::TIMER},
                                                     {"t8", B, 1, ON, now() + 600, By::TIMER}}));
    // The new id is one above the t8 now pending, so timers do not share an id by accident; t8
    // stands for three entries but uses one number.
    EXPECT_EQ(pending.new_timer_id(), "t9");
    EXPECT_TRUE(pending.cancel("t8")) << "every unit of it";
    EXPECT_EQ(pending.items().size(), 1u);
}

TEST_F(PendingList, ASceneWaitsAsPendingStepsSoThatTheyOutliveARestart) {
    const tool::Config config =
        tool::PARSE_CONFIG("porch = A3\nscene.evening = porch on; wait 30s; porch off; A5 dim 4; "
                           "wait 2s; porch on\n",
                           "t.conf");
    // Waits add up from the start of the scene: 30 s, then 30 + 2 = 32 s. The step before the
    // first wait is not in the list, since the caller sends it at once. All steps share the id of
    // the scene.
    const std::vector<Pending> steps = house::SCENE_PENDING(*config.scene("evening"), now());
    EXPECT_EQ(steps, (std::vector<Pending>{
                         {"scene:evening", A, 3, OFF, now() + 30, By::SCENE},
                         {"scene:evening", A, 5, DIM(4), now() + 30, By::SCENE},
                         {"scene:evening", A, 3, ON, now() + 32, By::SCENE},
                     }))
        << "the first step goes at once";
    PendingActions pending = make();
    pending.add(steps);
    EXPECT_EQ(pending.items().size(), 3u) << "one unit twice in a scene: both kept";
    // The off at 30 s and the on at 32 s both go; the A5 dim stays.
    EXPECT_EQ(pending.cancel_for_unit(A, 3).size(), 2u);
}

TEST(PendingFileName, ANamedInterfaceHasItsOwn) {
    EXPECT_EQ(house::PENDING_FILE_NAME(), "cp290-pending.json");
    // The interface's name goes between the prefix and the suffix, so two interfaces sharing a
    // state folder do not overwrite each other's list.
    EXPECT_EQ(house::PENDING_FILE_NAME("upstairs"), "cp290-upstairs-pending.json");
}

} // namespace
} // namespace halvo::test
