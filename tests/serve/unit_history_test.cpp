// Each unit's changes of the last day, for the page's strip of today: bounded per unit, old ones
// left out, units never mixed.
#include "tool/serve/unit_history.h"

#include <gtest/gtest.h>

namespace halvo::serve {
namespace {

// Checks that each unit's history keeps to two limits, a count given at construction and an age
// measured from the time passed in, and that its text form survives a round trip. Times are plain
// seconds handed to the calls, so no clock is needed. Refused texts are tried on copies, and whole
// objects are compared to show that a refusal leaves no trace.
serve::StateChange change(HOUSECODE housecode, int unit, serve::Level level, std::int64_t at,
                          std::optional<int> dim = std::nullopt) {
    return {housecode, unit, serve::UnitState{level, dim, at, serve::Source::INTERFACE_PANEL}};
}

TEST(UnitHistory, KeepsTheLastChangesOfEachUnitWithinADay) {
    UnitHistory history(4);
    const std::int64_t day = 1'767'225'600; // 2026-01-01 00:00 UTC
    // Six changes at minutes 0 to 5, on when i is even; the bound of 4 leaves minutes 2 to 5, the
    // last of them off.
    for (int i = 0; i < 6; ++i)
        history.record(change(A, 3, i % 2 ? serve::Level::OFF : serve::Level::ON, day + i * 60));
    history.record(change(B, 2, serve::Level::DIM, day + 600, 5));
    const nlohmann::json a3 = history.of(A, 3, day + 3600);
    ASSERT_EQ(a3.size(), 4u); // the oldest two went
    EXPECT_EQ(a3[0]["at"], "2026-01-01T00:02:00Z");
    EXPECT_EQ(a3[3]["at"], "2026-01-01T00:05:00Z");
    EXPECT_EQ(a3[3]["state"], "off");
    EXPECT_EQ(a3[3]["source"], "interface-panel");
    EXPECT_EQ(history.of(B, 2, day + 3600),
              nlohmann::json::parse(R"([{"state":"dim","level":5,"source":"interface-panel",)"
                                    R"("at":"2026-01-01T00:10:00Z"}])"));
    EXPECT_EQ(history.of(A, 4, day + 3600), nlohmann::json::array());
    // A day and more later only what is newer than KEPT_SECONDS shows.
    const std::int64_t later = day + 5 * 60 + UnitHistory::KEPT_SECONDS;
    EXPECT_EQ(history.of(A, 3, later).size(), 1u);
    EXPECT_EQ(history.of(A, 3, later + 1).size(), 0u);
    // A unit that is none is nobody's.
    history.record(change(A, 0, serve::Level::ON, day));
    history.record(change(A, 17, serve::Level::ON, day));
    // Asked for at the very time of recording, so age cannot be why nothing comes back: units run
    // from 1 to 16.
    EXPECT_EQ(history.of(A, 0, day), nlohmann::json::array());
    EXPECT_EQ(history.of(A, 17, day), nlohmann::json::array());
}

TEST(UnitHistory, ItsFileGivesBackTheSameStripsAndABadOneChangesNothing) {
    UnitHistory history(3);
    const std::int64_t day = 1'767'225'600; // 2026-01-01 00:00 UTC
    const auto made = [day](HOUSECODE h, int unit, Level level, int minute, Source source,
                            std::optional<int> dim = std::nullopt) {
        return StateChange{h, unit, UnitState{level, dim, day + minute * 60, source}};
    };
    // A3 gets three changes in all, within the bound of 3, so it is age that drops this one: 28
    // hours when serialize is called.
    history.record(made(A, 3, Level::ON, -27 * 60, Source::CLIENT)); // older than the day kept
    history.record(made(A, 3, Level::DIM, 10, Source::PAGE, 7));
    // A dim without a known level is written as "?" and must read back as no level.
    history.record(made(A, 3, Level::DIM, 11, Source::INTERFACE_PANEL));
    history.record(made(P, 16, Level::OFF, 12, Source::HOME_ASSISTANT));
    const std::string text = history.serialize(day + 60 * 60);
    EXPECT_EQ(text, "halvo unit history 1\n"
                    "A3 dim 7 1767226200 page\n"
                    "A3 dim ? 1767226260 interface-panel\n"
                    "P16 off 1767226320 home-assistant\n");
    UnitHistory back(3);
    std::string error;
    ASSERT_TRUE(back.deserialize(text, error)) << error;
    for (const auto& [h, unit] : {std::pair{A, 3}, std::pair{P, 16}, std::pair{B, 1}})
        EXPECT_EQ(back.of(h, unit, day + 60 * 60), history.of(h, unit, day + 60 * 60)) << unit;

    // A file of more changes than the bound keeps the newest.
    ASSERT_TRUE(back.deserialize("halvo unit history 1\nB1 on 1 client\nB1 off 2 client\n"
                                 "B1 on 3 scene\nB1 off 4 timer\n",
                                 error));
    // All four times lie within a day of 5, so the bound alone drops the change at 1. The A3 and
    // P16 strips read before are gone as well.
    EXPECT_EQ(back.serialize(5), "halvo unit history 1\nB1 off 2 client\nB1 on 3 scene\n"
                                 "B1 off 4 timer\n");

    // The third text has a good line before the bad one, so a reader that stored changes as it
    // went would be caught by the comparison with history.
    const std::pair<const char*, const char*> bad[] = {
        {"", "line 1: this is no file of unit histories"},
        {"halvo unit states 1\nA1 on 5 client\n", "line 1: this is no file of unit histories"},
        {"halvo unit history 1\nA1 on 5 client\nA1 on 6 cron\n", "line 3: no source cron"},
        {"halvo unit history 1\nA17 on 5 client\n", "line 2: no unit A17"},
    };
    for (const auto& [file, says] : bad) {
        // A fresh copy for each text, so that no case depends on the one before.
        UnitHistory kept = history;
        EXPECT_FALSE(kept.deserialize(file, error)) << file;
        EXPECT_EQ(error, says) << file;
        EXPECT_EQ(kept, history) << file;
    }
}

} // namespace
} // namespace halvo::serve
