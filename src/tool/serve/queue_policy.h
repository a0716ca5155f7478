// Who asked for a command, and how many of each may wait for the line. The page and the bridge
// send a command for a unit as a person presses a button: while one for the same unit waits,
// the newer replaces it (the last wins), and no more than a cap of them waits at once, so that
// quick presses never hold a client's command up for minutes. A command the cap refuses is
// answered 429 by the page, logged and dropped by the bridge.
#pragma once

#include <cstddef>
#include <string>

namespace halvo::serve {

// SCENE and TIMER: the daemon's own sends of a scene's step and of the end of a `--for`.
enum class From { CLIENT, PAGE, HOME_ASSISTANT, KEEPER, SCENE, TIMER };

inline const char* from_name(From from) {
    switch (from) {
    case From::CLIENT: return "a client";
    case From::PAGE: return "the page";
    case From::HOME_ASSISTANT: return "Home Assistant";
    case From::KEEPER: return "the keeper";
    case From::SCENE: return "a scene";
    case From::TIMER: return "a timer";
    }
    return "?";
}

// How a command joins the queue: from whom, and for which unit ("A3"; empty: none, never
// replaced).
struct Submission {
    From from = From::CLIENT;
    std::string unit;
};

// The most commands of one source waiting at once (none for the socket's clients: each holds a
// connection of its own, and the socket's backlog bounds them).
inline constexpr std::size_t WAITING_CAP = 16;

inline bool capped(From from) {
    return from == From::PAGE || from == From::HOME_ASSISTANT;
}
// Whether a waiting command of `waiting` is replaced by a newer one of `newer` for one unit.
inline bool replaces(const Submission& newer, const Submission& waiting) {
    return capped(newer.from) && capped(waiting.from) && !newer.unit.empty() &&
           newer.unit == waiting.unit;
}

} // namespace halvo::serve
