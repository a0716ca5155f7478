// The scene runner: each scene's command steps due after the waits before them, counted from
// when the step before was taken; several scenes at once; a restart and a cancel.
#include "tool/house/scene_runner.h"

#include "tool/client/config.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

using house::DueStep;
using house::SceneRunner;
using house::SceneUnderWay;

const tool::Config CONFIG = tool::PARSE_CONFIG(
    "porch = A3\nhall = A4\n"
    "scene.evening = porch on; hall dim 9; wait 30s; porch off; wait 5m; wait 1m; hall off\n"
    "scene.night = wait 1m; A1-16 off\n",
    "test.conf");

std::vector<std::string> texts(const std::vector<DueStep>& steps) {
    std::vector<std::string> out;
    for (const DueStep& s : steps) out.push_back(s.scene + ": " + s.step.text);
    return out;
}

TEST(SceneRunner, StepsComeDueAfterTheirWaitsCountedFromTheStepBeforeWasTaken) {
    SceneRunner scenes;
    EXPECT_FALSE(scenes.next_due_ms());
    scenes.start(*CONFIG.scene("evening"), 1000);
    EXPECT_EQ(scenes.next_due_ms(), 1000);
    EXPECT_EQ(texts(scenes.take_due(1000)),
              (std::vector<std::string>{"evening: porch on", "evening: hall dim 9"}))
        << "steps without a wait between them come together";
    EXPECT_EQ(scenes.next_due_ms(), 31'000);
    EXPECT_EQ(scenes.running(),
              (std::vector<SceneUnderWay>{{"evening", 3, 7, "porch off", 31'000}}));
    EXPECT_TRUE(scenes.take_due(30'999).empty());
    // Taken late (the line was busy): the next wait counts from then.
    EXPECT_EQ(texts(scenes.take_due(32'000)), std::vector<std::string>{"evening: porch off"});
    EXPECT_EQ(scenes.next_due_ms(), 32'000 + 360'000) << "two waits in a row add up";
    const std::vector<DueStep> last = scenes.take_due(392'000);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].index, 6);
    EXPECT_EQ(last[0].step.function, FUNCTION_OFF);
    EXPECT_FALSE(scenes.next_due_ms()) << "the scene ended with its last step";
    EXPECT_TRUE(scenes.running().empty());
}

TEST(SceneRunner, ScenesRunSideBySideAndARestartOrCancelConcernsOnlyItsOwn) {
    SceneRunner scenes;
    scenes.start(*CONFIG.scene("evening"), 0);
    scenes.start(*CONFIG.scene("night"), 0);
    EXPECT_EQ(texts(scenes.take_due(0)),
              (std::vector<std::string>{"evening: porch on", "evening: hall dim 9"}));
    EXPECT_EQ(scenes.next_due_ms(), 30'000);
    // Both due by now: the one due first comes first.
    EXPECT_EQ(texts(scenes.take_due(70'000)),
              (std::vector<std::string>{"evening: porch off", "night: A1-16 off"}));

    scenes.start(*CONFIG.scene("EVENING"), 100'000); // started anew, ignoring case
    ASSERT_EQ(scenes.running().size(), 1u);
    EXPECT_EQ(scenes.running()[0].step, 0);
    EXPECT_FALSE(scenes.cancel("night")) << "it had ended";
    EXPECT_TRUE(scenes.cancel("Evening"));
    EXPECT_FALSE(scenes.next_due_ms());
    EXPECT_TRUE(scenes.take_due(1'000'000).empty());
}

} // namespace
} // namespace halvo::test
