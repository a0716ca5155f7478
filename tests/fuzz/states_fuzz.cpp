// The daemon's unit-states file on arbitrary text. It never crashes; a file it refuses leaves the
// table as it was and says which line; a file it reads, written again, is read back to the same
// table, and that writing is stable (written from the table read back, it is the same text).
#include "fuzz_check.h"
#include "tool/serve/states.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace halvo;
using namespace halvo::serve;

// A table that is not empty, so that a refusal that changed it shows.
StateTable before_reading() {
    StateTable table;
    Report report;
    report.housecode_code = HOUSECODE_CODE_OF(P);
    report.function = FUNCTION_ON;
    report.units.add(16);
    report.checksum_ok = true;
    table.apply(report, Source::INTERFACE_PANEL, std::nullopt, 1'767'052'800);
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const StateTable original = before_reading();
    StateTable table = original;
    std::string error;
    if (!table.deserialize(text, error)) {
        FUZZ_CHECK(!error.empty(), "a refusal without a reason");
        FUZZ_CHECK(table == original, "a refused file changed the table: " + error);
        return 0;
    }
    for (const StateChange& known : table.known()) {
        FUZZ_CHECK(known.unit >= 1 && known.unit <= 16, "a unit outside 1 to 16");
        const UnitState& s = known.state;
        FUZZ_CHECK(s.level == Level::DIM || !s.dim, "a level on a unit that is not dimmed");
        FUZZ_CHECK(!s.dim || (*s.dim >= 0 && *s.dim <= 15), "a dim level outside 0 to 15");
    }
    const std::string written = table.serialize();
    StateTable back;
    FUZZ_CHECK(back.deserialize(written, error),
               "the table written again is refused: " + error + "\n" + written);
    FUZZ_CHECK(back == table, "the table written again reads back otherwise:\n" + written);
    FUZZ_CHECK(back.serialize() == written, "writing the table read back differs:\n" + written);
    return 0;
}
