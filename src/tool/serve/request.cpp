/*
 * Spells a typed request out as the command's words, then joins them for people to read. One
 * visitor handles each alternative of the variant, so a new kind of request fails to compile until
 * it has words here.
 */
#include "tool/serve/request.h"

namespace halvo::serve {

namespace {

// Joins lambdas into one visitor whose overloads std::visit picks from by the type held; the guide
// below deduces the lambda types.
template <typename... F> struct Each : F... { using F::operator()...; };
template <typename... F> Each(F...) -> Each<F...>;

} // namespace

std::vector<std::string> REQUEST_WORDS(const CommandRequest& request) {
    return std::visit(
        Each{
            [](const UnitCommand& c) -> std::vector<std::string> {
                switch (c.function) {
                case Switch::ON: return {"on", c.targets};
                case Switch::OFF: return {"off", c.targets};
                case Switch::DIM: return {"dim", c.targets, std::to_string(c.level)};
                }
                return {};
            },
            [](const SetClock&) -> std::vector<std::string> { return {"setclock"}; },
            [](const EventSet& e) {
                std::vector<std::string> words = {"event", "set", std::to_string(e.slot), e.mode};
                // Left out rather than passed empty, since an empty string would still count as a
                // word.
                if (!e.days.empty()) words.push_back(e.days);
                words.insert(words.end(), {e.time, e.units, e.function});
                if (e.level) words.push_back(std::to_string(*e.level));
                return words;
            },
            [](const EventClear& e) -> std::vector<std::string> {
                return {"event", "clear", std::to_string(e.slot)};
            },
            [](const StartScene& s) -> std::vector<std::string> { return {"scene", s.name}; },
        },
        request.what);
}

std::string REQUEST_TEXT(const CommandRequest& request) {
    std::string text;
    for (const std::string& word : REQUEST_WORDS(request)) text += (text.empty() ? "" : " ") + word;
    return text;
}

} // namespace halvo::serve
