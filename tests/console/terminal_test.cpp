/*
 * Pins the exact bytes each terminal procedure writes, since the screen obeys only the precise
 * escape sequence. A table pairs a call with its expected bytes, and one parameterised test runs
 * each row in a fresh Session. A separate test shows that the procedures write to whatever the
 * context names as its current output.
 */
#include "console/h19_sequences.h"

#include "support/session.h"

#include <gtest/gtest.h>

#include <functional>

namespace halvo::test {
namespace {

// One row of the table. `name` also becomes the test's name, so it may hold only letters, digits
// and underscores.
struct TerminalCase {
    const char* name;
    std::function<void(Context&)> call;
    std::string bytes;
};

class TerminalBytes : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalBytes, WritesExactlyTheSequence) {
    Session s;
    GetParam().call(s.ctx);
    EXPECT_EQ(s.console.bytes, GetParam().bytes);
}

// In the goto rows each coordinate is sent as one character, its value plus 31: row 12 and column
// 27 give 43 and 58, which are \x2b and \x3a. Row 1 and column 1 both give a blank.
INSTANTIATE_TEST_SUITE_P(
    Procedures, TerminalBytes,
    ::testing::Values(
        TerminalCase{"clear", [](Context& c) { CLEAR_SCREEN(c); },
                     "\x1b"
                     "E"},
        TerminalCase{"reverse", [](Context& c) { REVERSE_PUT(c, "Hi"); }, "\x1bpHi\x1bq"},
        TerminalCase{"reverse_empty", [](Context& c) { REVERSE_PUT(c, ""); }, "\x1bp\x1bq"},
        TerminalCase{"reverse_twice",
                     [](Context& c) {
                         // Each call switches reverse on and off itself, so two calls in a row are
                         // not merged into one stretch.
                         REVERSE_PUT(c, "a");
                         REVERSE_PUT(c, "b");
                     },
                     "\x1bpa\x1bq\x1bpb\x1bq"},
        TerminalCase{"save", [](Context& c) { SAVE_CURSOR(c); }, "\x1bj"},
        TerminalCase{"restore", [](Context& c) { RESTORE_CURSOR(c); }, "\x1bk"},
        TerminalCase{"enable", [](Context& c) { ENABLE_STATUS_LINE(c); }, "\x1bx1"},
        TerminalCase{"disable", [](Context& c) { DISABLE_STATUS_LINE(c); }, "\x1by1"},
        TerminalCase{"goto_1_1", [](Context& c) { GOTO_XY(c, 1, 1); }, "\x1bY  "},
        TerminalCase{"goto_12_27", [](Context& c) { GOTO_XY(c, 12, 27); }, "\x1bY\x2b\x3a"},
        TerminalCase{"goto_24_13", [](Context& c) { GOTO_XY(c, 24, 13); }, "\x1bY\x37\x2c"},
        TerminalCase{"goto_25_30", [](Context& c) { GOTO_XY(c, 25, 30); }, "\x1bY\x38\x3d"},
        TerminalCase{"goto_1_80", [](Context& c) { GOTO_XY(c, 1, 80); }, "\x1bY\x20\x6f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Terminal, ProceduresGoToTheCurrentOutput) {
    Session s;
    FakePrinter printer;
    s.ctx.CURRENT_OUTPUT = &printer;
    CLEAR_SCREEN(s.ctx);
    REVERSE_PUT(s.ctx, "x");
    EXPECT_EQ(printer.text, "\x1b"
                            "E\x1bpx\x1bq");
    // The output is switched, not copied: the console gets nothing.
    EXPECT_EQ(s.console.bytes, "");
}

} // namespace
} // namespace halvo::test
