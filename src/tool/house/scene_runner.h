// The scenes the daemon runs, each a state machine over its steps: a command step is due when the
// waits before it have passed, counted from when the step before it was taken; a wait is a due
// time, never a sleep. The daemon asks next_due_ms(), and at that time take_due() hands over the
// command steps to send now. Starting a scene that runs already starts it anew.
//
//     SceneRunner scenes;
//     scenes.start(*config.scene("evening"), clock.monotonic_ms());
//     if (auto due = scenes.next_due_ms(); due && *due <= now)
//         for (const DueStep& s : scenes.take_due(now)) send(s.step->targets, ...);
//     scenes.cancel("evening");
//     scenes.running(); // for the page and `scenes`: which step of which scene waits, until when
//
// Time is the Clock's monotonic ms. A scene's steps are copied in at the start, so a config read
// again does not change a scene under way.
#pragma once

#include "tool/client/scene.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::house {

// One scene under way.
class SceneRun {
  public:
    SceneRun(tool::Scene scene, std::int64_t start_ms);

    const std::string& name() const { return scene_.name; }
    int steps() const { return static_cast<int>(scene_.steps.size()); }
    // The index of the next command step and its due time; none once every step was taken.
    struct Next {
        int index = 0;
        const tool::SceneStep* step = nullptr;
        std::int64_t due_ms = 0;
    };
    std::optional<Next> next() const;
    // The next command step was taken at `now_ms`: the waits after it count from then.
    void taken(std::int64_t now_ms);
    bool done() const { return !next(); }

  private:
    tool::Scene scene_;
    int at_ = 0;               // the first step not taken (a wait or a command)
    std::int64_t from_ms_ = 0; // when the step before `at_` was taken
};

struct DueStep {
    std::string scene;
    int index = 0; // in the scene's steps
    tool::SceneStep step;
};

// What runs now: a scene's next step, its text and when it is due.
struct SceneUnderWay {
    std::string scene;
    int step = 0;  // the next command step's index (0-based)
    int steps = 0; // the scene's steps, waits included
    std::string text;
    std::int64_t due_ms = 0;
    friend bool operator==(const SceneUnderWay&, const SceneUnderWay&) = default;
};

class SceneRunner {
  public:
    // Starts `scene` at `now_ms` (one of the same name, ignoring case, is started anew).
    void start(const tool::Scene& scene, std::int64_t now_ms);
    // False when no scene of that name runs.
    bool cancel(std::string_view name);
    // The soonest due step of all the scenes, none when none runs.
    std::optional<std::int64_t> next_due_ms() const;
    // Every command step due at `now_ms`, in due order; a scene whose last step was taken ends.
    std::vector<DueStep> take_due(std::int64_t now_ms);
    std::vector<SceneUnderWay> running() const;

  private:
    std::vector<SceneRun> runs_;
};

// Names compared as the config compares them: ignoring case.
bool SAME_SCENE_NAME(std::string_view a, std::string_view b);

} // namespace halvo::house
