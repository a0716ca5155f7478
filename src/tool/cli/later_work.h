// What a daemon does later for a command it runs: the end of a `--for` (`cp290 on fan --for 20m`
// sends the off when the time is up) and a scene's steps after its waits. Only a daemon keeps
// them (Host::later_work() is null for a command run alone); serve/commands/house_jobs.h holds
// them in its pending list.
#pragma once

#include "tool/client/scene.h"
#include "tool/client/units.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvo::tool {

// A `--for` without a daemon: nothing is sent, the exit of `states` or `pending` without one.
inline constexpr int EXIT_NEEDS_DAEMON = 1;

struct LaterWork {
    virtual ~LaterWork() = default;
    // `send` sends the command (`function`, `level`) to `targets` now; after it, their end is
    // pending `seconds` from now (for a dim: each unit's state before it). Returns the words that
    // say so ("timer t1: A3 off at 2027-01-02T17:20:00+01:00").
    virtual std::string send_for(const std::vector<Target>& targets, std::uint8_t function,
                                 int level, std::int64_t seconds,
                                 const std::function<void()>& send) = 0;
    // Starts `scene` anew (one of its name under way ends): `send` sends each step before its
    // first wait now, the rest is pending. Returns the words that say so.
    virtual std::string start_scene(const Scene& scene,
                                    const std::function<void(const SceneStep&)>& send) = 0;
    // Follows the scene started last under `name` to its end, each step told to `shown` as it is
    // sent (its waits too). Returns the exit code: 0 done, 1 cancelled or the daemon stopping.
    virtual int follow_scene(const std::string& name,
                             const std::function<void(const std::string&)>& shown,
                             std::string& end) = 0;
    // False when no scene of that name runs.
    virtual bool cancel_scene(const std::string& name) = 0;
};

} // namespace halvo::tool
