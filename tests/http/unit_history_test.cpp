// Each unit's changes of the last day, for the page's strip of today: bounded per unit, old ones
// left out, units never mixed.
#include "tool/http/unit_history.h"

#include <gtest/gtest.h>

namespace halvo::web {
namespace {

serve::StateChange change(HOUSECODE housecode, int unit, serve::Level level, std::int64_t at,
                          std::optional<int> dim = std::nullopt) {
    return {housecode, unit, serve::UnitState{level, dim, at, serve::Source::INTERFACE_PANEL}};
}

TEST(UnitHistory, KeepsTheLastChangesOfEachUnitWithinADay) {
    UnitHistory history(4);
    const std::int64_t day = 1'767'225'600; // 2026-01-01 00:00 UTC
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
    EXPECT_EQ(history.of(A, 0, day), nlohmann::json::array());
    EXPECT_EQ(history.of(A, 17, day), nlohmann::json::array());
}

} // namespace
} // namespace halvo::web
