/*
 * Checks that an H19Translator turns H19 bytes into output that makes another terminal show the
 * same picture. Made-up capabilities turn each terminal command into a readable token, and a
 * FakeTerminal carries out those tokens on its own grid. A table compares output exactly; other
 * tests let the fake terminal run it and compare cells, cursor and bells with translator.screen().
 * The translator sends only what differs from what it has drawn, so a redraw comes first and the
 * output has to reach the terminal in order.
 */
#include "platform/h19_translator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace halvo {
namespace {

// Capabilities whose output reads back as tokens: {row;column} address, [top-bottom] region,
// <R> reverse, <N> normal, <E> erase to the end of the row, <B> bell, <I> scroll forward.
TerminalCapabilities fake_caps(bool with_region = true) {
    TerminalCapabilities caps;
    caps.rev = "<R>";
    caps.sgr0 = "<N>";
    caps.el = "<E>";
    caps.bel = "<B>";
    caps.ind = "<I>";
    caps.cup = [](int r, int c) { return "{" + std::to_string(r) + ";" + std::to_string(c) + "}"; };
    // Without csr the translator cannot scroll part of the screen and has to draw moved rows
    // again.
    if (with_region)
        caps.csr = [](int t, int b) {
            return "[" + std::to_string(t) + "-" + std::to_string(b) + "]";
        };
    return caps;
}

// A terminal that obeys the fake capabilities the way xterm, tmux and the Linux console obey
// theirs: auto margins with the wrap held back at the last column, a scrolling region that
// homes the cursor when set, erase in normal video.
class FakeTerminal {
  public:
    FakeTerminal(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(rows, std::vector<H19Cell>(columns)),
          bottom_(rows - 1) {}

    // Reversed # signs match no cell the model holds in these tests, so a cell that a redraw
    // leaves out shows up as a difference.
    void fill_with_junk() {
        for (auto& row : cells_)
            for (auto& cell : row) cell = H19Cell{'#', true};
    }

    // False with `error` set when the output is not well formed or leaves the screen.
    bool apply(const std::string& out, std::string& error) {
        std::size_t i = 0;
        // Reads the number from i up to the character end and steps past it: in {11;26} the first
        // call gives 11 and the second 26, leaving i after the brace.
        auto number = [&](char end) {
            std::size_t stop = out.find(end, i);
            int value = std::stoi(out.substr(i, stop - i));
            i = stop + 1;
            return value;
        };
        while (i < out.size()) {
            char c = out[i++];
            if (c == '{') {
                int r = number(';');
                int col = number('}');
                if (r < 0 || r >= rows_ || col < 0 || col >= columns_) {
                    error =
                        "address off the screen: " + std::to_string(r) + ";" + std::to_string(col);
                    return false;
                }
                row_ = r;
                column_ = col;
                pending_wrap_ = false;
            } else if (c == '[') {
                top_ = number('-');
                bottom_ = number(']');
                // With the cursor sent home here, the translator has to send an address after
                // setting a region and before drawing on.
                row_ = column_ = 0;
                pending_wrap_ = false;
            } else if (c == '<') {
                char what = out[i];
                i += 2;
                switch (what) {
                case 'R': reverse_ = true; break;
                case 'N': reverse_ = false; break;
                case 'B': ++bells_; break;
                case 'I': line_feed(); break;
                case 'E':
                    for (int col = column_; col < columns_; ++col) cells_[row_][col] = H19Cell{};
                    pending_wrap_ = false;
                    break;
                default: error = std::string("unknown token <") + what + ">"; return false;
                }
            } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                // The wrap held back by a character in the last column happens only now, when
                // another one is printed. An address, a region or an erase in between cancels it,
                // which is how the translator can keep the cursor in column 80: it sends the
                // address again.
                if (pending_wrap_) {
                    pending_wrap_ = false;
                    column_ = 0;
                    line_feed();
                }
                cells_[row_][column_] = H19Cell{c, reverse_};
                if (column_ == columns_ - 1) {
                    pending_wrap_ = true;
                } else {
                    ++column_;
                }
            } else {
                error = "control byte " + std::to_string(static_cast<unsigned char>(c));
                return false;
            }
        }
        return true;
    }

    const H19Cell& cell(int r, int c) const { return cells_[r][c]; }
    int row() const { return row_; }
    int column() const { return column_; }
    bool pending_wrap() const { return pending_wrap_; }
    int bells() const { return bells_; }
    int top() const { return top_; }
    int bottom() const { return bottom_; }

  private:
    void line_feed() {
        pending_wrap_ = false;
        // Only a cursor on the region's last row scrolls, and only rows top_ to bottom_ move. With
        // region 0 to 23 on a terminal of 25 rows, the status line on row 24 stays put.
        if (row_ == bottom_) {
            for (int r = top_; r < bottom_; ++r) cells_[r] = cells_[r + 1];
            cells_[bottom_].assign(columns_, H19Cell{});
        } else if (row_ < rows_ - 1) {
            ++row_;
        }
    }

    int rows_;
    int columns_;
    std::vector<std::vector<H19Cell>> cells_;
    int row_ = 0;
    int column_ = 0;
    bool pending_wrap_ = false;
    bool reverse_ = false;
    int top_ = 0;
    int bottom_;
    int bells_ = 0;
};

// What a terminal of `rows` must show in cell (r, c), 0-based, for the H19 screen `s`.
H19Cell expected_cell(const H19Screen& s, int rows, int r, int c) {
    if (c >= H19_COLUMNS) return {};
    // With 25 rows or more each H19 row has a row of its own, and the status row is blank while
    // disabled even though the model keeps its text.
    if (rows >= 25) {
        if (r < 24) return s.cell(r + 1, c + 1);
        if (r == 24) return s.status_line_enabled() ? s.cell(25, c + 1) : H19Cell{};
        return {};
    }
    // On 24 rows the last one is shared: the status line covers H19 row 24 while enabled, and row
    // 24 shows again once it is disabled.
    if (r < 23) return s.cell(r + 1, c + 1);
    return s.status_line_enabled() ? s.cell(25, c + 1) : s.cell(24, c + 1);
}

std::string show(const H19Cell& cell) {
    return std::string(1, cell.ch) + (cell.reverse ? " (reverse)" : "");
}

// Checks every cell and the cursor of the fake terminal against the model.
::testing::AssertionResult shows_model(const FakeTerminal& term, const H19Screen& s, int rows,
                                       int columns) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            H19Cell want = expected_cell(s, rows, r, c);
            if (!(term.cell(r, c) == want))
                return ::testing::AssertionFailure()
                       << "cell " << r << "," << c << " shows '" << show(term.cell(r, c))
                       << "', the model has '" << show(want) << "'";
        }
    // On 24 rows a cursor on H19 row 25 belongs on the shared last row: min(25, 24) - 1 is 23.
    int row = rows >= 25 ? s.cursor_row() - 1 : std::min(s.cursor_row(), 24) - 1;
    if (term.row() != row || term.column() != s.cursor_column() - 1 || term.pending_wrap())
        return ::testing::AssertionFailure()
               << "cursor at " << term.row() << "," << term.column() << " (wrap pending "
               << term.pending_wrap() << "), the model has " << row << "," << s.cursor_column() - 1;
    // Both counts run from the start, so the fake terminal must have been given every bell the
    // model has counted.
    if (term.bells() != s.bells())
        return ::testing::AssertionFailure() << term.bells() << " bells, model " << s.bells();
    return ::testing::AssertionSuccess();
}

// ESC Y takes each number plus 31 as one byte: row 24 becomes 55, the character 7.
std::string goto_xy(int row, int column) {
    return std::string{0x1B, 'Y', static_cast<char>(row + 31), static_cast<char>(column + 31)};
}

std::string reverse(const std::string& text) {
    return "\x1bp" + text + "\x1bq";
}

// The prompt's 19 characters fill columns 13 to 31 and leave the cursor in column 32, which REPORT
// saves and REPORT_ERASED restores. The report's 21 characters fill columns 30 to 50, so the two
// overlap when rows 24 and 25 share one terminal row.
const std::string PROMPT_AT_24 = goto_xy(24, 13) + reverse("Enter Selection:  >");
const std::string REPORT =
    "\x1bj\x1bx1" + goto_xy(25, 30) + reverse("*** Invalid Input ***") + "\a";
const std::string REPORT_ERASED = goto_xy(25, 30) + std::string(21, ' ') + "\x1by1\x1bk";

struct OutputCase {
    const char* name;
    int rows;
    bool region;
    std::string before; // fed first; its output is not checked
    std::string bytes;
    std::string out;
};

class TranslatorOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(TranslatorOutput, IsExactlyTheTerminalsSequence) {
    const OutputCase& tc = GetParam();
    H19Translator translator(fake_caps(tc.region), tc.rows, 80);
    std::string out;
    // The redraw gives the translator a known screen to compare with; clearing out later leaves
    // just what tc.bytes caused.
    translator.redraw(out);
    translator.feed(tc.before, out);
    out.clear();
    translator.feed(tc.bytes, out);
    EXPECT_EQ(out, tc.out);
}

// Video tokens are sent only when the next cells need the other mode: the prompt leaves the
// terminal in reverse, so report_on_row_25 needs no switch. In report_over_row_24 the prompt is
// still shown from column 13, so 17 blanks wipe columns 13 to 29 before the message starts in 30.
// In scroll_under_status_line the status line hides H19 row 24, so the region is rows 0 to 22, and
// "last", which was not on the terminal, has to be written once it reaches row 22.
INSTANTIATE_TEST_SUITE_P(
    Tables, TranslatorOutput,
    ::testing::Values(
        OutputCase{"text", 25, true, "", "ab", "ab"},
        OutputCase{"reverse_then_normal", 25, true, "", reverse("ab") + "c", "<R>ab<N>c"},
        OutputCase{"address_is_0_based", 25, true, "", goto_xy(12, 27) + "x", "{11;26}x"},
        OutputCase{"column_81_is_80", 25, true, "", goto_xy(3, 81) + "x", "{2;79}x{2;79}"},
        OutputCase{"line_end", 25, true, "", "ab\r\ncd", "ab{1;0}cd"},
        // The terminal would wrap; the H19 stays in column 80, so the cursor is put back.
        OutputCase{"full_row_keeps_column_80", 25, true, "", std::string(81, 'x'),
                   std::string(80, 'x') + "{0;79}"},
        OutputCase{"overwrite_column_80", 25, true, std::string(80, 'x'), "Z", "Z{0;79}"},
        OutputCase{"clear_erases_rows", 25, true, "hello\r\nworld",
                   "\x1b"
                   "E",
                   "{0;0}<E>{1;0}<E>{0;0}"},
        OutputCase{"overwrite_from_column_1", 25, true, "hello world", "\rHELLO", "{0;0}HELLO"},
        OutputCase{"backspace_echo", 25, true, "abc", "\b \b", "{0;2}<E>"},
        OutputCase{"bell", 25, true, "", "\a", "<B>"},
        OutputCase{"unknown_sequence_draws_nothing", 25, true, "", "\x1bZ", ""},
        OutputCase{"restore_cursor", 25, true, goto_xy(12, 27) + "\x1bj" + goto_xy(1, 1), "\x1bk",
                   "{11;26}"},
        OutputCase{"report_on_row_25", 25, true, PROMPT_AT_24, REPORT,
                   "{24;29}*** Invalid Input ***<B>"},
        OutputCase{"report_erased_on_row_25", 25, true, PROMPT_AT_24 + REPORT, REPORT_ERASED,
                   "{24;29}<N><E>{23;31}"},
        OutputCase{"report_over_row_24", 24, true, PROMPT_AT_24, REPORT,
                   "{23;12}<N>" + std::string(17, ' ') + "<R>*** Invalid Input ***<B>"},
        OutputCase{"row_24_back_after_report", 24, true, PROMPT_AT_24 + REPORT, REPORT_ERASED,
                   "{23;12}Enter Selection:  ><N><E>"},
        OutputCase{"scroll_in_region", 25, true, goto_xy(24, 1) + "bottom", "\r\n",
                   "{23;0}<I>{23;0}"},
        OutputCase{"scroll_on_24_rows", 24, true, goto_xy(24, 1) + "bottom", "\r\n",
                   "{23;0}<I>{23;0}"},
        OutputCase{"scroll_under_status_line", 24, true,
                   "\x1bx1" + goto_xy(25, 1) + "status" + goto_xy(24, 1) + "last", "\n",
                   "[0-22]{22;0}<I>{22;0}last{23;4}"},
        // Without a region the rows are drawn again where they moved to.
        OutputCase{"scroll_without_region", 25, false, "top" + goto_xy(24, 1) + "end", "\r\n",
                   "{0;0}<E>{22;0}end{23;0}<E>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Translator, RedrawStartsFromNothing) {
    for (int rows : {24, 25, 30}) {
        H19Translator translator(fake_caps(), rows, 90);
        std::string out;
        // This output is thrown away, so the redraw alone has to draw the picture. Of "wide", w
        // stays in column 79 while i, d and e overwrite one another in column 80, short of this
        // terminal's edge at 90.
        translator.feed("\x1bx1" + goto_xy(25, 2) + "status\x1by1" + goto_xy(3, 79) +
                            reverse("wide") + goto_xy(12, 27) + "x",
                        out);
        FakeTerminal term(rows, 90);
        term.fill_with_junk();
        out.clear();
        translator.redraw(out);
        std::string error;
        ASSERT_TRUE(term.apply(out, error)) << error;
        EXPECT_TRUE(shows_model(term, translator.screen(), rows, 90)) << rows << " rows";
        EXPECT_EQ(term.top(), 0);
        EXPECT_EQ(term.bottom(), 23) << "rows 1 to 24 scroll";
    }
}

TEST(Translator, ResetLeavesTheWholeScreenToScrollBelowThePicture) {
    H19Translator translator(fake_caps(), 25, 80);
    std::string out;
    translator.redraw(out);
    translator.feed("one\r\ntwo", out);
    // Normal video, the region opened to all 25 rows, then the cursor on the first row below the
    // picture: the text fills rows 0 and 1.
    EXPECT_EQ(translator.reset(), "<N>[0-24]{2;0}");
    translator.feed("\x1b"
                    "E",
                    out);
    EXPECT_EQ(translator.reset(), "<N>[0-24]{0;0}");
    translator.feed(goto_xy(24, 1) + "last\x1bx1" + goto_xy(25, 1) + "status", out);
    // With text on the last row there is no free row below, so the cursor goes to that row and one
    // scroll makes room.
    EXPECT_EQ(translator.reset(), "<N>[0-24]{24;0}<I>");
}

TEST(Translator, TooSmallShowsWhyAndComesBackWhole) {
    H19Translator translator(fake_caps(), 25, 80);
    std::string out;
    translator.redraw(out);
    translator.feed("before", out);
    out.clear();
    translator.resize(20, 70, out);
    EXPECT_TRUE(translator.too_small());
    // The message gives columns before rows, the reverse of the order resize takes them in.
    EXPECT_NE(out.find("terminal is 70x20; HALVO needs at least 80x24"), std::string::npos);
    FakeTerminal small(20, 70);
    std::string error;
    // An address outside 20 rows by 70 columns makes apply fail, so the notice has to be placed
    // within the small screen.
    ASSERT_TRUE(small.apply(out, error)) << error;
    out.clear();
    translator.feed("\r\nwhile small\a", out);
    // Text fed while the terminal is too small goes into the model alone; a bell still sounds.
    EXPECT_EQ(out, "<B>");

    out.clear();
    translator.resize(24, 80, out);
    FakeTerminal term(24, 80);
    term.fill_with_junk();
    // This terminal is new and did not get the bell sent while small, so it is added here to make
    // the counts agree.
    ASSERT_TRUE(term.apply(std::string("<B>") + out, error)) << error;
    EXPECT_TRUE(shows_model(term, translator.screen(), 24, 80));
    EXPECT_EQ(translator.screen().row_text(2), "while small");
}

TEST(Translator, SizeProblem) {
    EXPECT_EQ(terminal_size_problem(20, 70), "terminal is 70x20; HALVO needs at least 80x24");
    EXPECT_EQ(terminal_size_problem(23, 80), "terminal is 80x23; HALVO needs at least 80x24");
    EXPECT_EQ(terminal_size_problem(24, 79), "terminal is 79x24; HALVO needs at least 80x24");
    EXPECT_EQ(terminal_size_problem(24, 80), "");
}

// Random H19 streams, cut into random pieces, on terminals of several shapes: after every piece
// the terminal shows exactly the model.
struct Shape {
    int rows;
    int columns;
    bool region;
};

class TranslatorAgreement : public ::testing::TestWithParam<Shape> {};

std::string random_stream(std::mt19937& rng, int pieces) {
    static const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789 .:-*>";
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string s;
    for (int i = 0; i < pieces; ++i) {
        switch (pick(14)) {
        case 0:
        case 1:
        case 2: {
            int n = 1 + pick(30);
            for (int k = 0; k < n; ++k) s += text[pick(static_cast<int>(text.size()))];
            break;
        }
        // Runs of 70 to 89 characters reach column 80 from column 11 on, whatever length is drawn.
        case 3: s += std::string(70 + pick(20), 'w'); break;
        case 4: s += "\r\n"; break;
        case 5: s += "\n\n\n"; break;
        // Rows up to 26 and columns up to 85 include places the H19 does not have, and row 25 also
        // while it is disabled.
        case 6: s += goto_xy(1 + pick(26), 1 + pick(85)); break;
        case 7:
            s += pick(4) == 0 ? "\x1b"
                                "E"
                              : "\r";
            break;
        case 8: s += pick(2) ? "\x1bp" : "\x1bq"; break;
        case 9: s += pick(2) ? "\x1bj" : "\x1bk"; break;
        case 10: s += pick(2) ? "\x1bx1" : "\x1by1"; break;
        case 11: s += "\b"; break;
        case 12: s += "\a"; break;
        // An address on row 24 followed by a line feed makes the H19 scroll, whatever came before.
        case 13: s += goto_xy(24, 1 + pick(80)) + "\r\n"; break;
        }
    }
    return s;
}

TEST_P(TranslatorAgreement, TerminalShowsTheModelAfterEveryPiece) {
    const Shape shape = GetParam();
    // The seed depends only on the shape, so a failure comes back on the next run. It differs
    // between shapes: rows * 7 + region adds 176 for 25 rows with a region and 175 without.
    std::mt19937 rng(20240601u + static_cast<unsigned>(shape.rows * 7 + shape.region));
    for (int run = 0; run < 40; ++run) {
        H19Translator translator(fake_caps(shape.region), shape.rows, shape.columns);
        FakeTerminal term(shape.rows, shape.columns);
        term.fill_with_junk();
        std::string out;
        std::string error;
        translator.redraw(out);
        ASSERT_TRUE(term.apply(out, error)) << error;
        std::string stream = random_stream(rng, 60);
        for (std::size_t at = 0; at < stream.size();) {
            // Pieces of 1 to 40 bytes also cut escape sequences in two. The last n may reach past
            // the end of the stream; substr stops there and the loop ends.
            std::size_t n = 1 + rng() % 40;
            out.clear();
            translator.feed(stream.substr(at, n), out);
            at += n;
            ASSERT_TRUE(term.apply(out, error)) << error;
            ASSERT_TRUE(shows_model(term, translator.screen(), shape.rows, shape.columns))
                << "run " << run << " after " << at << " of " << stream.size() << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TranslatorAgreement,
                         ::testing::Values(Shape{25, 80, true}, Shape{24, 80, true},
                                           Shape{30, 100, true}, Shape{25, 80, false},
                                           Shape{24, 80, false}),
                         [](const auto& info) {
                             // Test names must be unique within a suite, so the suffix tells
                             // shapes of the same size apart.
                             return std::to_string(info.param.columns) + "x" +
                                    std::to_string(info.param.rows) +
                                    (info.param.region ? "" : "_no_region");
                         });

} // namespace
} // namespace halvo
