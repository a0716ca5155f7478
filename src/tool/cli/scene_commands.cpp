/*
 * Lists the scenes of the config file, and runs or cancels one by name. Where the host offers
 * later work, a scene is handed to it, and it calls back to have steps sent; otherwise the command
 * walks through the steps itself and sleeps the waits, watching for a stop. Both ways send through
 * send_step. Each command is a definer that adds its arguments and returns a handler to be run
 * after the parse.
 */
#include "tool/cli/scene_commands.h"

#include "tool/cli/later_work.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>

namespace halvo::tool {

namespace {

// The definer returns before the parse writes the arguments, so they cannot be its locals; the
// handler's copy of the pointer keeps them alive. Values start out empty or false.
template <typename T> std::shared_ptr<T> keep() {
    return std::make_shared<T>();
}

// A wait is kept in slices, so a stop signal is seen within one.
constexpr double WAIT_SLICE_SECONDS = 1.0;

// Anything but on and off reads as dim with its level, as in "dim 5".
std::string function_text(const SceneStep& step) {
    switch (step.function) {
    case FUNCTION_ON: return "on";
    case FUNCTION_OFF: return "off";
    default: return "dim " + std::to_string(step.level);
    }
}

// The reference points into tool.config, so it holds only while the config's scenes stay
// unchanged.
const Scene& scene_named(const Tool& tool, const std::string& name) {
    if (const Scene* scene = tool.config.scene(name)) return *scene;
    std::string names;
    for (const Scene& s : tool.config.scenes) names += (names.empty() ? "" : ", ") + s.name;
    throw USAGE_ERROR("no scene '" + name + "' in the config file" +
                      (names.empty() ? std::string(" (it defines none: scene.NAME = ...)")
                                     : " (it defines " + names + ")"));
}

nlohmann::ordered_json scene_json(const Scene& scene) {
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const SceneStep& step : scene.steps) {
        nlohmann::ordered_json j;
        if (step.is_wait()) {
            // Milliseconds to seconds with the fraction kept: 1500 becomes 1.5. A wait has this
            // key in place of units, function and level.
            j["wait_s"] = static_cast<double>(step.wait_ms) / 1000.0;
        } else {
            nlohmann::ordered_json units = nlohmann::ordered_json::array();
            for (const auto& [housecode, set] : step.targets)
                units.push_back(TARGET_TEXT(housecode, set));
            j["units"] = units;
            // The level has its own key, so the function is the bare word "dim" and not "dim 5".
            // For on and off the level is null rather than left out.
            j["function"] = step.function == FUNCTION_DIM ? "dim" : function_text(step);
            j["level"] = step.function == FUNCTION_DIM ? nlohmann::ordered_json(step.level)
                                                       : nlohmann::ordered_json(nullptr);
        }
        j["text"] = step.text;
        steps.push_back(j);
    }
    // Each inner pair starts with a string, so nlohmann::json makes an object of the braces, not
    // an array.
    return {{"name", scene.name},
            {"steps", steps},
            {"length_s", static_cast<double>(scene.length_ms()) / 1000.0}};
}

Command scenes() {
    return {"scenes", "", "list the scenes of the config file", [](CLI::App&) {
                return Handler([](Tool& tool) {
                    if (tool.json()) {
                        // Always one array on one line, [] when the config defines no scene; the
                        // text form then prints nothing.
                        nlohmann::ordered_json all = nlohmann::ordered_json::array();
                        for (const Scene& s : tool.config.scenes) all.push_back(scene_json(s));
                        tool.out() << all.dump() << "\n";
                        return EXIT_DONE;
                    }
                    for (const Scene& s : tool.config.scenes) {
                        std::string steps;
                        for (const SceneStep& step : s.steps)
                            steps += (steps.empty() ? "" : "; ") + SCENE_STEP_TEXT(step);
                        tool.out() << s.name << ": " << steps << "\n";
                    }
                    return EXIT_DONE;
                });
            }};
}

// One call for each housecode in the step: a step for A1 and B2 sends two commands, with the same
// function and level.
void send_step(Tool& tool, const SceneStep& step) {
    for (const auto& [housecode, units] : step.targets)
        tool.client().direct(housecode, units, step.function, step.level);
}

// The daemon runs the scene: its steps before the first wait now, the rest as they come due.
// With --wait the command follows it to its end, each step a line as it goes (and the client's
// progress line).
int in_daemon(Tool& tool, LaterWork& later, const Scene& s, bool follow) {
    // The callback borrows `tool`, which outlives the command; the words printed come back only
    // after the steps before the first wait have been sent.
    tool.out() << later.start_scene(s, [&tool](const SceneStep& step) { send_step(tool, step); })
               << "\n";
    if (!follow) return EXIT_DONE;
    std::string end;
    const int code = later.follow_scene(
        s.name,
        [&tool, &s](const std::string& step) {
            tool.out() << s.name << ": " << step << "\n";
            tool.progress_text(s.name + ": " + step);
        },
        end);
    // Clears the progress line before a failure is thrown. On a code other than done, `end` holds
    // the words for the error.
    tool.progress_done();
    if (code != EXIT_DONE) throw ToolError(code, end);
    return EXIT_DONE;
}

Command scene() {
    return {
        "scene", "NAME [--wait] | --cancel NAME", "run a scene of the config file, step by step",
        [](CLI::App& app) {
            auto name = keep<std::string>();
            auto cancel = keep<bool>();
            auto follow = keep<bool>();
            app.add_option("NAME", *name, "the scene (scene.NAME in the config file)")->required();
            app.add_flag("--cancel", *cancel, "stop the scene that runs");
            app.add_flag("--wait", *follow,
                         "follow it to its end, each step as it goes (without a daemon it "
                         "always does)");
            return Handler([name, cancel, follow](Tool& tool) {
                LaterWork* later = tool.host().later_work();
                // A scene under way may have left the config file since it started.
                if (*cancel && later != nullptr) {
                    if (!later->cancel_scene(*name))
                        throw ToolError(EXIT_DEVICE, "scene '" + *name + "' is not running");
                    tool.out() << "scene " << *name << " cancelled\n";
                    return EXIT_DONE;
                }
                const Scene& s = scene_named(tool, *name);
                // Reached only without later work: the name has been looked up first, so an
                // unknown scene is told apart from one that is not running.
                if (*cancel)
                    throw ToolError(EXIT_DEVICE, "scene '" + s.name +
                                                     "' is not running: only a daemon runs "
                                                     "scenes in the background");
                if (later != nullptr) return in_daemon(tool, *later, s, *follow);
                // A wait inside the daemon would hold every other client's command.
                if (tool.host().serves_a_client() && s.length_ms() > 0)
                    throw ToolError(EXIT_BUSY,
                                    "scene '" + s.name +
                                        "' waits between its steps, and this daemon runs "
                                        "no waits; stop cp290 serve to run it here");
                int done = 0;
                // Reads `done` when called, and a wait counts as a step: a stop during the third
                // of five gives "stopped after 2 of 5 steps".
                const auto stopped = [&] {
                    return ToolError(EXIT_DEVICE, "scene '" + s.name + "' stopped after " +
                                                      std::to_string(done) + " of " +
                                                      std::to_string(s.steps.size()) + " steps");
                };
                for (const SceneStep& step : s.steps) {
                    if (tool.host().stop_requested()) throw stopped();
                    tool.out() << s.name << ": " << SCENE_STEP_TEXT(step) << "\n";
                    // Flushed so that a reader behind a pipe sees the step before its wait begins,
                    // not after.
                    tool.out().flush();
                    if (step.is_wait()) {
                        double left = static_cast<double>(step.wait_ms) / 1000.0;
                        // 2.5 s is kept as 1, 1 and 0.5, with a look for a stop before each slice.
                        while (left > 0) {
                            if (tool.host().stop_requested()) throw stopped();
                            const double slice = std::min(left, WAIT_SLICE_SECONDS);
                            tool.host().pause(slice);
                            left -= slice;
                        }
                    } else {
                        send_step(tool, step);
                    }
                    ++done;
                }
                return EXIT_DONE;
            });
        }};
}

} // namespace

// Targets are separated by spaces and followed by the function. The list of scenes and the run
// without later work both print this, so a step reads the same in either.
std::string SCENE_STEP_TEXT(const SceneStep& step) {
    if (step.is_wait()) return "wait " + WAIT_TEXT(step.wait_ms);
    std::string units;
    for (const auto& [housecode, set] : step.targets)
        units += (units.empty() ? "" : " ") + TARGET_TEXT(housecode, set);
    return units + " " + function_text(step);
}

// The order here is the order in which the program's help lists them.
CommandList SCENE_COMMANDS() {
    return {scenes(), scene()};
}

} // namespace halvo::tool
