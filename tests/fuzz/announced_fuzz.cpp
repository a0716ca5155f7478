// The bridge's file of announced entities on arbitrary text (a first line names the interface,
// as the config's `name` would; a byte picks a unit; the rest is the file). It never crashes;
// every entry it reads is one the bridge could have written (a light, a switch or a scene, an id of
// halvo_ that is a topic level), so no stray line becomes a topic; the entries written again
// read back the same; and an entry the bridge writes for a unit of that interface, added to
// them, reads back with them.
#include "fuzz_check.h"
#include "tool/mqtt/entities.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace halvo;
using namespace halvo::mqtt;

// As the config file takes `name`: letters, digits, '-' and '_', at most 32.
bool config_name(std::string_view name) {
    return name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
           });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view name = input.substr(0, newline);
    input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const std::uint8_t pick = input.empty() ? 0 : static_cast<std::uint8_t>(input.front());
    const std::string_view text = input.empty() ? input : input.substr(1);

    const Announced read = PARSE_ANNOUNCED(text);
    for (const auto& [component, id] : read) {
        FUZZ_CHECK(component == "light" || component == "switch" || component == "scene",
                   "a component " + component);
        FUZZ_CHECK(id.starts_with("halvo_") && TOPIC_NAME_PROBLEM(id).empty(), "an id " + id);
    }
    const std::string written = ANNOUNCED_TEXT(read);
    FUZZ_CHECK(PARSE_ANNOUNCED(written) == read, "the entries written again read otherwise");
    FUZZ_CHECK(std::count(written.begin(), written.end(), '\n') ==
                   static_cast<std::ptrdiff_t>(read.size()),
               "not one entry a line");

    if (!config_name(name)) return 0;
    const Unit unit{"unit", static_cast<HOUSECODE>(pick % 16), pick / 16 + 1,
                    pick & 1 ? Kind::LAMP : Kind::APPLIANCE};
    const Topics topics = NAMED_TOPICS(name);
    Announced with_own = read;
    with_own.emplace(std::string(COMPONENT(unit.kind)), UNIQUE_ID(topics, unit));
    FUZZ_CHECK(PARSE_ANNOUNCED(ANNOUNCED_TEXT(with_own)) == with_own,
               "the bridge's own entry " + UNIQUE_ID(topics, unit) + " does not read back");
    return 0;
}
