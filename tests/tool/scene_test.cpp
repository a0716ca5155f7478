// Scenes: the config's `scene.NAME = ...` lines read into steps (units as cp290 takes them, waits
// up to a day), refused at their line with the step that is wrong; `cp290 scenes` lists them and
// `cp290 scene NAME` runs one, the exact frames of each step with its waits between them.
#include "support/scratch_folder.h"
#include "tool/cli/scene_commands.h"
#include "tool/client/error.h"
#include "tool/tool_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace halvo::tool::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The scene line uses porch, hall and fan before the lines that define them, so the aliases can
// only be resolved once the whole text has been read.
TEST(Scenes, ConfigLinesBecomeStepsWithAliasesDefinedAnywhereInTheFile) {
    const Config c = PARSE_CONFIG("scene.Evening = porch on; wait 30s;  hall dim 9 ;wait 5m; "
                                  "fan B2 off\n"
                                  "porch = A3\nhall = A4,5\nfan = B1\n"
                                  "scene.night = A1-16 off\n",
                                  "f.conf");
    ASSERT_EQ(c.scenes.size(), 2u);
    const Scene* evening = c.scene("EVENING");
    ASSERT_NE(evening, nullptr);
    EXPECT_EQ(evening->name, "Evening");
    EXPECT_EQ(evening->line, 1);
    std::vector<std::string> shown;
    for (const SceneStep& step : evening->steps) shown.push_back(SCENE_STEP_TEXT(step));
    // Aliases are expanded and merged with the units beside them: fan is B1, so "fan B2 off"
    // becomes one step for B1,2.
    EXPECT_EQ(shown, (std::vector<std::string>{"A3 on", "wait 30 s", "A4,5 dim 9", "wait 5 min",
                                               "B1,2 off"}));
    // The step also keeps its own words, trimmed of the spaces around the semicolons and with the
    // alias unexpanded.
    EXPECT_EQ(evening->steps[2].text, "hall dim 9");
    // Only waits count towards the length: 30 s + 5 min = 330 s.
    EXPECT_EQ(evening->length_ms(), 330'000);
    // Sixteen units of one house make a single target, not sixteen.
    EXPECT_EQ(c.scene("night")->steps[0].targets.size(), 1u);
    EXPECT_EQ(c.scene("morning"), nullptr);
}

TEST(Scenes, AWrongSceneIsRefusedAtItsLineWithTheStep) {
    const std::pair<const char*, const char*> cases[] = {
        {"\nscene.a = A1 on; wait 30\n", "f.conf:2: scene 'a', step 2 'wait 30': expected wait N"},
        {"scene.a = wait 25h\n", "f.conf:1: scene 'a', step 1 'wait 25h': expected wait N"},
        {"scene.a = A1 on;; A2 off\n", "f.conf:1: scene 'a', step 2: empty"},
        {"scene.a = A1 on;\n", "f.conf:1: scene 'a', step 2: empty"},
        {"scene.a = garage on\n", "f.conf:1: scene 'a', step 1 'garage on': units 'garage'"},
        {"scene.a = A1 toggle\n", "f.conf:1: scene 'a', step 1 'A1 toggle': expected UNITS then"},
        {"scene.a = on\n", "f.conf:1: scene 'a', step 1 'on': no units before the function"},
        {"scene.a = A1 dim 16\n", "f.conf:1: scene 'a', step 1 'A1 dim 16': level '16'"},
        {"scene.a = A1 on\nscene.A = A2 on\n", "f.conf:2: scene 'A' is defined twice (also on "
                                               "line 1)"},
        {"scene. = A1 on\n", "f.conf:1: 'scene.' is not a key"},
        {"scene.a/b = A1 on\n", "f.conf:1: 'scene.a/b' is not a key"},
    };
    for (const auto& [text, says] : cases) {
        try {
            PARSE_CONFIG(text, "f.conf");
            // This records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ToolError& e) {
            EXPECT_EQ(e.code, EXIT_USAGE);
            // Searching backwards from position 0 can only match at the very start, so the result
            // is 0 for a message that begins with the expected text and npos otherwise.
            EXPECT_EQ(std::string(e.what()).rfind(says, 0), 0u) << e.what();
        }
    }
}

// The config names no device, so the one in ToolOnSim's environment is used. The file has to be on
// the disk because FakeHost::read_config doesn't look in memory_files.
struct SceneRig : ToolOnSim {
    std::string config = halvo::test::SCRATCH_FOLDER("halvo-scene") + "/cp290.conf";
    SceneRig() {
        // The temporary stream closes at the end of this statement, so the text is on the disk
        // before a run reads it.
        std::ofstream(config) << "porch = A3\nhall = A4,5\n"
                                 "scene.evening = porch on; wait 90s; hall dim 9; wait 2s; porch "
                                 "off\n"
                                 "scene.quick = A1 on\n";
        // FakeHost asks to stop on the first call by default, which would cut a scene short at
        // once; this leaves ample room for 92 pauses.
        host.stop_after = 1'000'000;
    }
    // Unlike RUN, this adds the scene commands to the table. Runs on one rig share the host and
    // the simulated device, so stop calls, pauses and written bytes add up across them.
    Outcome scene(std::vector<std::string> args) {
        args.insert(args.begin(), {"--config", config});
        std::ostringstream out, err;
        Outcome run;
        run.code = RUN_CP290(args, {TOOL_COMMANDS(), SCENE_COMMANDS()}, host, out, err);
        run.out = out.str();
        run.err = err.str();
        return run;
    }
};

// Sixteen 0xFF bytes go before the command, so a 6-byte command makes a 22-byte frame.
Bytes frame(Bytes command) {
    command.insert(command.begin(), 16, 0xFF);
    return command;
}

TEST(Scenes, ASceneSendsEachStepsFramesWithItsWaitsBetween) {
    SceneRig rig;
    std::vector<std::size_t> written_at_pause;
    rig.host.during_pause = [&] { written_at_pause.push_back(rig.aux.written().size()); };
    const Outcome run = rig.scene({"scene", "evening"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "evening: A3 on\nevening: wait 1 min 30 s\nevening: A4,5 dim 9\n"
                       "evening: wait 2 s\nevening: A3 off\n");
    // The last byte is the low byte of the sum of those after 0x01: 0x02 + 0x60 + 0x00 + 0x20 =
    // 0x82.
    Bytes expected = frame({0x01, 0x02, 0x60, 0x00, 0x20, 0x82}); // A3 on
    const std::size_t after_first = expected.size();
    // Level 9 is the high half of 0x95, and 0x18 joins the bits of units 4 and 5. The sum is
    // 0x10D, of which 0x0D is kept.
    const Bytes dim = frame({0x01, 0x95, 0x60, 0x00, 0x18, 0x0D}); // A4,5 dim 9
    expected.insert(expected.end(), dim.begin(), dim.end());
    const std::size_t after_dim = expected.size();
    const Bytes off = frame({0x01, 0x03, 0x60, 0x00, 0x20, 0x83}); // A3 off
    expected.insert(expected.end(), off.begin(), off.end());
    EXPECT_EQ(rig.aux.written(), expected);
    // 90 s in one-second slices after the first step, then 2 s after the dim: nothing is sent
    // during a wait.
    EXPECT_EQ(rig.host.pauses, std::vector<double>(92, 1.0));
    // A fatal check, since the indexes below would run past the end of a shorter list.
    ASSERT_EQ(written_at_pause.size(), 92u);
    EXPECT_EQ(written_at_pause.front(), after_first);
    // Index 89 is the last slice of the 90 s wait, with 22 bytes written; index 90 is the first
    // slice of the 2 s wait, with 44.
    EXPECT_EQ(written_at_pause[89], after_first);
    EXPECT_EQ(written_at_pause[90], after_dim);
}

TEST(Scenes, AStopBetweenStepsEndsTheSceneWithWhatWasDone) {
    SceneRig rig;
    rig.host.stop_after = 10; // inside the first wait
    const Outcome run = rig.scene({"scene", "evening"});
    EXPECT_EQ(run.code, EXIT_DEVICE);
    // Waits count among the five steps, but the interrupted one isn't counted as done.
    EXPECT_EQ(run.err, "cp290: scene 'evening' stopped after 1 of 5 steps\n");
    EXPECT_EQ(rig.aux.written(), frame({0x01, 0x02, 0x60, 0x00, 0x20, 0x82}));
}

TEST(Scenes, ScenesAreListedAndAnUnknownOneIsNamed) {
    SceneRig rig;
    Outcome run = rig.scene({"scenes"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "evening: A3 on; wait 1 min 30 s; A4,5 dim 9; wait 2 s; A3 off\n"
                       "quick: A1 on\n");
    run = rig.scene({"--json", "scenes"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j[0]["name"], "evening");
    EXPECT_EQ(j[0]["length_s"], 92.0);
    EXPECT_EQ(j[0]["steps"][1]["wait_s"], 90.0);
    // Parsed objects are compared, so key order doesn't matter. The units are expanded while the
    // text keeps the alias.
    EXPECT_EQ(j[0]["steps"][2], nlohmann::json::parse(R"({"units":["A4,5"],"function":"dim",
        "level":9,"text":"hall dim 9"})"));
    // A step without a level has null here.
    EXPECT_EQ(j[1]["steps"][0]["level"], nullptr);
    run = rig.scene({"scene", "morning"});
    EXPECT_EQ(run.code, EXIT_USAGE);
    EXPECT_EQ(run.err, "cp290: no scene 'morning' in the config file (it defines evening, "
                       "quick)\n");
    // The device is shared by all three runs, so this shows that neither listing nor the refused
    // name sent anything.
    EXPECT_TRUE(rig.aux.written().empty());
}

} // namespace
} // namespace halvo::tool::test
