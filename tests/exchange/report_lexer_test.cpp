// The reader of the reports the interface sends on its own: reports found among junk, split
// across feeds, cut by a gap or by silence, and the noise counted as the daemon logs it.
#include "support/frame_bytes.h"
#include "tool/exchange/report_lexer.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvo::exchange {
namespace {

using ::halvo::test::Bytes;
using ::halvo::test::unit;
using ::halvo::test::operator+;
const Bytes FF6 = Bytes(6, 0xFF);
// A1 on (a timer event ran), and B3 off (a key on the front panel).
const Bytes A1_ON = FF6 + Bytes{0x01, 0x62, 0x00, 0x80, 0x60, 0x42};
const Bytes B3_OFF = FF6 + Bytes{0x01, 0xE3, 0x00, 0x20, 0x60, 0x63};

// A byte and when it came.
struct Timed {
    std::uint8_t byte;
    std::int64_t at;
};
std::vector<Timed> every(const Bytes& bytes, std::int64_t from, std::int64_t step = 2) {
    std::vector<Timed> out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out.push_back({bytes[i], from + static_cast<std::int64_t>(i) * step});
    return out;
}
std::vector<Timed> operator+(std::vector<Timed> a, const std::vector<Timed>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ReportLexer, FindsReportsAndCountsTheRestAsNoise) {
    struct Case {
        const char* name;
        std::vector<Timed> line;
        std::vector<UnitSet> reports; // in order
        std::size_t bad_reports;
        std::size_t noise;
    };
    Bytes bad_sum = A1_ON;
    bad_sum[11] = 0x43;
    const std::vector<Case> cases = {
        {"one report", every(A1_ON, 0), {unit(1)}, 0, 0},
        // Two feeds apart, within the gap.
        {"a report split across feeds",
         every(Bytes(A1_ON.begin(), A1_ON.begin() + 8), 0) +
             every(Bytes(A1_ON.begin() + 8, A1_ON.end()), 214),
         {unit(1)},
         0,
         0},
        {"junk between reports",
         every(Bytes{0x13} + A1_ON + Bytes{0x42, 0xFF, 0x42} + B3_OFF + Bytes{0x00}, 0),
         {unit(1), unit(3)},
         0,
         5},
        {"seven 0xFF before a report", every(Bytes{0xFF} + A1_ON, 0), {unit(1)}, 0, 1},
        {"a report that does not add up", every(bad_sum + B3_OFF, 0), {unit(3)}, 1, 12},
        // A report's bytes 200 ms apart still make one; 201 ms apart the first part was noise,
        // and what follows is noise too (five bytes that open no report).
        {"a gap of 200 ms",
         every(Bytes(A1_ON.begin(), A1_ON.begin() + 7), 0) +
             every(Bytes(A1_ON.begin() + 7, A1_ON.end()), 212),
         {unit(1)},
         0,
         0},
        {"a gap of 201 ms",
         every(Bytes(A1_ON.begin(), A1_ON.begin() + 7), 0) +
             every(Bytes(A1_ON.begin() + 7, A1_ON.end()), 213),
         {},
         0,
         12},
        // What the daemon's tests send: the start of a report, stray bytes.
        {"a report's start", every(FF6 + Bytes{0x01, 0x20}, 0), {}, 0, 8},
        {"stray bytes", every(Bytes{0x13, 0xFF, 0x00}, 0), {}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportLexer lexer;
        std::vector<UnitSet> found;
        std::size_t bad = 0;
        for (const Timed& t : c.line) {
            const Lexed step = lexer.feed(t.byte, t.at);
            if (step == Lexed::REPORT) found.push_back(lexer.report().units);
            if (step == Lexed::BAD_REPORT) ++bad;
            EXPECT_LE(lexer.buffered(), static_cast<std::size_t>(REPORT_BYTES));
        }
        lexer.flush();
        EXPECT_EQ(found, c.reports);
        EXPECT_EQ(bad, c.bad_reports);
        EXPECT_EQ(lexer.noise(), c.noise);
        EXPECT_EQ(lexer.reports(), c.reports.size());
        EXPECT_FALSE(lexer.pending());
    }
}

TEST(ReportLexer, AHalfReportThenSilenceIsNoiseAtItsDeadline) {
    ReportLexer lexer;
    EXPECT_EQ(lexer.deadline_ms(), INT64_MAX);
    for (const Timed& t : every(Bytes(A1_ON.begin(), A1_ON.begin() + 9), 1000, 10))
        EXPECT_EQ(lexer.feed(t.byte, t.at), Lexed::MORE);
    EXPECT_EQ(lexer.buffered(), 9u);
    EXPECT_EQ(lexer.deadline_ms(), 1080 + REPORT_BYTE_GAP_MS);
    lexer.expire(1279);
    EXPECT_EQ(lexer.noise(), 0u);
    lexer.expire(1280);
    EXPECT_EQ(lexer.noise(), 9u);
    EXPECT_FALSE(lexer.pending());
    EXPECT_EQ(lexer.deadline_ms(), INT64_MAX);
    // The line goes on: the next report is read whole.
    Lexed last = Lexed::MORE;
    for (const Timed& t : every(B3_OFF, 5000)) last = lexer.feed(t.byte, t.at);
    EXPECT_EQ(last, Lexed::REPORT);
    EXPECT_EQ(lexer.report().housecode_code, 0xE0);
    EXPECT_EQ(lexer.report().function, 3);
    EXPECT_EQ(lexer.noise(), 9u);
}

} // namespace
} // namespace halvo::exchange
