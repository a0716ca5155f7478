// Scenes: named runs of direct commands with waits between them, from the config file.
//
//     scene.evening = porch on; wait 30s; hall dim 9; wait 5m; fan off
//
// A step is UNITS... FUNCTION as `cp290` takes them (units or aliases, then on, off or dim
// LEVEL), or `wait N` with N in s, m or h, at most 24 h. The config parser reads them once the
// whole file is read, so a scene may name an alias defined below it.
#pragma once

#include "protocol/values.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::tool {

struct SceneStep {
    std::string text;          // as written, blanks folded: "hall dim 9", "wait 5m"
    std::int64_t wait_ms = -1; // a wait of that long; -1: a command
    std::vector<std::pair<HOUSECODE, UnitSet>> targets; // one direct command each
    std::uint8_t function = FUNCTION_ON;
    int level = 0; // dim only: 0 brightest .. 15
    bool is_wait() const { return wait_ms >= 0; }
};

struct Scene {
    std::string name; // as the file spells it; names ignore case
    std::vector<SceneStep> steps;
    int line = 0;
    // The waits added up, in ms.
    std::int64_t length_ms() const;
};

inline constexpr std::int64_t LONGEST_SCENE_WAIT_MS = 24LL * 60 * 60 * 1000;

// "30s", "5m", "2h": ms; none for anything else (no sign, no fraction, at most 24 h).
std::optional<std::int64_t> READ_WAIT(std::string_view text);
// "30 s", "5 min", "1 h 30 min": a wait as the list and the log write it.
std::string WAIT_TEXT(std::int64_t ms);
// Scene names compared as the config compares them: ignoring case.
bool SAME_SCENE_NAME(std::string_view a, std::string_view b);

} // namespace halvo::tool
