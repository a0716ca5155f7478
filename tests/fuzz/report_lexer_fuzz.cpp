// The reader of the interface's own reports on an endless line: the input, read as pairs of a
// gap (0 to 255 ms) and a byte, is given over and over (16 KiB in all), with expire() whenever
// the gap passes the lexer's deadline.
//
// Must hold: every byte given is a report's, noise, or held, and no more than a report's bytes
// are held; a report found adds up; a half report ends by its deadline; the counts only grow.
#include "fuzz_check.h"
#include "tool/exchange/report_lexer.h"

#include <cstddef>
#include <cstdint>

using namespace halvo;
using namespace halvo::exchange;

namespace {

constexpr std::size_t LINE_BYTES = 16 * 1024;

void check_held(const ReportLexer& lexer, std::size_t given) {
    FUZZ_CHECK(lexer.buffered() <= static_cast<std::size_t>(REPORT_BYTES),
               "more than a report held");
    FUZZ_CHECK(lexer.noise() + lexer.reports() * static_cast<std::size_t>(REPORT_BYTES) +
                       lexer.buffered() ==
                   given,
               "a byte neither a report's, noise nor held");
    FUZZ_CHECK(lexer.pending() == (lexer.deadline_ms() != INT64_MAX), "a deadline without a wait");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    ReportLexer lexer;
    std::int64_t now = 0;
    std::size_t given = 0;
    std::size_t noise = 0;
    for (std::size_t at = 0; given < LINE_BYTES; at = (at + 2) % (size - size % 2)) {
        now += data[at];
        if (now >= lexer.deadline_ms()) {
            lexer.expire(now);
            FUZZ_CHECK(!lexer.pending(), "a half report past its deadline");
        }
        const Lexed step = lexer.feed(data[at + 1], now);
        ++given;
        if (step == Lexed::REPORT)
            FUZZ_CHECK(lexer.report().checksum_ok && lexer.report().status != 0xFF,
                       "a report that does not add up");
        FUZZ_CHECK(lexer.noise() >= noise, "noise counted down");
        noise = lexer.noise();
        check_held(lexer, given);
    }
    lexer.flush();
    FUZZ_CHECK(!lexer.pending(), "held after the flush");
    check_held(lexer, given);
    return 0;
}
