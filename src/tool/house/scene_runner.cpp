/*
 * Steps scenes through time without sleeping: each run keeps its position and the time its last
 * command was taken, and works out the next due time from these on demand. The runner gathers due
 * commands over all runs, marks them taken and drops finished runs.
 */
#include "tool/house/scene_runner.h"

#include <algorithm>
#include <cctype>

namespace halvo::house {

bool SAME_SCENE_NAME(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative values, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

SceneRun::SceneRun(tool::Scene scene, std::int64_t start_ms)
    : scene_(std::move(scene)), from_ms_(start_ms) {}

// Adds up the waits from at_ to the next command without moving on. With steps on, wait 5000, off,
// started at 1000, "on" is due at 1000; taken at 1200, it makes "off" due at 6200. Waits after the
// last command are ignored, so the run is then done.
std::optional<SceneRun::Next> SceneRun::next() const {
    std::int64_t due = from_ms_;
    for (int i = at_; i < static_cast<int>(scene_.steps.size()); ++i) {
        const tool::SceneStep& step = scene_.steps[static_cast<std::size_t>(i)];
        if (step.is_wait()) {
            due += step.wait_ms;
            continue;
        }
        return Next{i, &step, due};
    }
    return std::nullopt;
}

void SceneRun::taken(std::int64_t now_ms) {
    const std::optional<Next> n = next();
    if (!n) return;
    at_ = n->index + 1;
    from_ms_ = now_ms;
}

void SceneRunner::start(const tool::Scene& scene, std::int64_t now_ms) {
    cancel(scene.name);
    runs_.emplace_back(scene, now_ms);
}

bool SceneRunner::cancel(std::string_view name) {
    return std::erase_if(runs_,
                         [&](const SceneRun& r) { return SAME_SCENE_NAME(r.name(), name); }) > 0;
}

std::optional<std::int64_t> SceneRunner::next_due_ms() const {
    std::optional<std::int64_t> soonest;
    for (const SceneRun& run : runs_)
        if (const auto n = run.next(); n && (!soonest || n->due_ms < *soonest)) soonest = n->due_ms;
    return soonest;
}

// Since taken counts from now_ms, a late call does not rush through later steps: a command behind
// a positive wait stays for another call.
std::vector<DueStep> SceneRunner::take_due(std::int64_t now_ms) {
    struct Found {
        std::int64_t due;
        DueStep step;
    };
    std::vector<Found> found;
    for (SceneRun& run : runs_) {
        // Steps without a wait between them are due together.
        while (const auto n = run.next()) {
            if (n->due_ms > now_ms) break;
            // The step is copied, as its pointer leads into a run that may be erased below.
            found.push_back({n->due_ms, {run.name(), n->index, *n->step}});
            run.taken(now_ms);
        }
    }
    std::erase_if(runs_, [](const SceneRun& r) { return r.done(); });
    // Stable, so steps due at the same time keep the order of their runs.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.due < b.due; });
    std::vector<DueStep> out;
    for (Found& f : found) out.push_back(std::move(f.step));
    return out;
}

std::vector<SceneUnderWay> SceneRunner::running() const {
    std::vector<SceneUnderWay> out;
    for (const SceneRun& run : runs_) {
        const auto n = run.next();
        if (!n) continue;
        out.push_back({run.name(), n->index, run.steps(), n->step->text, n->due_ms});
    }
    return out;
}

} // namespace halvo::house
