// Any schedule text either parses or gets errors that each name a line and column inside the
// input (the resolver's and the device check's too); what parses resolves, and its table written
// as text parses back to the same table.
#include "tool/schedule/formats.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvo::schedule;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Aliases aliases = {{"porch", {halvo::A, halvo::UnitSet::of_bytes(0x20, 0)}}};
    const Parsed parsed = PARSE_SCHEDULE(text, aliases);
    int lines = 1;
    for (char c : text) lines += c == '\n';
    auto check_places = [lines](const std::vector<Error>& errors) {
        for (const Error& e : errors)
            if (e.line < 1 || e.line > lines || e.column < 1 || e.message.empty()) {
                std::fprintf(stderr, "fuzz check failed: error at %d:%d\n", e.line, e.column);
                std::abort();
            }
    };
    check_places(parsed.errors);
    if (!parsed.ok()) return 0;
    When when{*DATE_OF("2025-06-21"), Location{52.37, 4.89}, [](std::int64_t) { return 60; }};
    const Resolution r = RESOLVE_SCHEDULE(parsed.schedule, when);
    check_places(r.errors);
    check_places(r.warnings);
    if (!r.ok()) return 0;
    check_places(CHECK_FOR_DEVICE(r));
    const Parsed again = PARSE_SCHEDULE(TEXT_OF_TABLE(r.table), {});
    if (!again.ok() || RESOLVE_SCHEDULE(again.schedule, when).table != r.table) {
        std::fprintf(stderr, "fuzz check failed: the table's text does not read back\n");
        std::abort();
    }
    return 0;
}
