/*
 * Plays keystrokes into a LineEditor one byte at a time and checks the echo it appends to the
 * caller's string, the Key it returns and the line it keeps. A table covers editing with the
 * default control characters; single tests cover other control characters and the length limit.
 * The last test passes the echo on to an H19Screen, so the erase sequence is judged by what a
 * terminal would show.
 */
#include "platform/line_editor.h"

#include "platform/h19_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo {
namespace {

// Keys typed until the editor finishes a line or the input ends.
struct EditCase {
    const char* name;
    std::string keys;
    std::string echo;
    LineEditor::Key result; // what the last key gave
    std::string line;
    std::string left; // keys not taken
};

class LineEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditing, EchoesAndKeeps) {
    const EditCase& tc = GetParam();
    LineEditor editor;
    std::string echo;
    LineEditor::Key result = LineEditor::Key::MORE;
    std::size_t used = 0;
    // Stops at the first key that gives anything but MORE, so used counts the keys taken: "1\r2\r"
    // ends after two and leaves "2\r" for the last check.
    while (used < tc.keys.size() && result == LineEditor::Key::MORE)
        result = editor.key(tc.keys[used++], echo);
    EXPECT_EQ(echo, tc.echo);
    EXPECT_EQ(result, tc.result);
    EXPECT_EQ(editor.take_line(), tc.line);
    EXPECT_EQ(tc.keys.substr(used), tc.left);
}

using K = LineEditor::Key;

// A literal is split after a hex escape when the next character is a hex digit: "\x7f" "c" is two
// bytes, while "\x7fc" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditing,
    ::testing::Values(
        EditCase{"enter", "12\r", "12\r\n", K::LINE, "12", ""},
        EditCase{"newline_is_enter", "7\n", "7\r\n", K::LINE, "7", ""},
        EditCase{"empty_line", "\r", "\r\n", K::LINE, "", ""},
        EditCase{"stops_at_line_end", "1\r2\r", "1\r\n", K::LINE, "1", "2\r"},
        EditCase{"delete",
                 "ab\x7f"
                 "c\r",
                 "ab\b \bc\r\n", K::LINE, "ac", ""},
        EditCase{"backspace", "ab\bc\r", "ab\b \bc\r\n", K::LINE, "ac", ""},
        EditCase{"delete_on_empty_line_shows_nothing",
                 "\x7f\x7f"
                 "a\r",
                 "a\r\n", K::LINE, "a", ""},
        EditCase{"ctrl_u",
                 "abc\x15"
                 "d\r",
                 "abc\b \b\b \b\b \bd\r\n", K::LINE, "d", ""},
        EditCase{"ctrl_d_on_empty_line_ends", "\x04", "", K::END, "", ""},
        EditCase{"ctrl_d_after_text_is_ignored", "ab\x04\r", "ab\r\n", K::LINE, "ab", ""},
        EditCase{"end_of_input_byte_stays",
                 "ab\x1a"
                 "c",
                 "ab", K::LINE, "ab\x1a", "c"},
        EditCase{"arrow_keys_put_nothing", "a\x1b[A\x1b[1;5C\x1bOPb\r", "ab\r\n", K::LINE, "ab",
                 ""},
        EditCase{"escape_then_enter_ends_the_line", "a\x1b\r", "a\r\n", K::LINE, "a", ""},
        EditCase{"other_controls_ignored", "a\tb\x01\r", "ab\r\n", K::LINE, "ab", ""},
        // UTF-8 e-acute and euro sign, a Latin-1 e-acute, a stray continuation byte.
        EditCase{"a_character_past_ascii_rings_once",
                 "a\xc3\xa9\xe2\x82\xac"
                 "b\xe9"
                 "c\x80\r",
                 "a\a\ab\ac\a\r\n", K::LINE, "abc", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineEditor, TerminalsOwnControlCharacters) {
    LineEditor::Controls controls;
    controls.erase = '#';
    controls.kill = '@';
    controls.eof = 0; // switched off: a NUL byte is no end of input
    LineEditor editor(controls);
    std::string echo;
    for (char c : std::string("ab#xy@z")) editor.key(c, echo);
    EXPECT_EQ(editor.key('\0', echo), LineEditor::Key::MORE);
    EXPECT_EQ(editor.key('\r', echo), LineEditor::Key::LINE);
    EXPECT_EQ(editor.take_line(), "z");
    // The # takes b back with BS, blank, BS; the @ then finds a, x and y on the line and sends the
    // same three bytes for each.
    EXPECT_EQ(echo, "ab\b \bxy\b \b\b \b\b \bz\r\n");
}

TEST(LineEditor, LongLineRingsInsteadOfGrowing) {
    LineEditor editor;
    std::string echo;
    // The two keys past the limit each add a bell and leave the line as it is.
    for (std::size_t i = 0; i < MAX_LINE_LENGTH + 2; ++i) editor.key('x', echo);
    EXPECT_EQ(editor.typed().size(), MAX_LINE_LENGTH);
    EXPECT_EQ(echo, std::string(MAX_LINE_LENGTH, 'x') + "\a\a");
}

// The echo on the H19: in column 80 the terminal overwrites; BS, blank, BS from there blanks
// column 79, as it did on the terminal itself.
TEST(LineEditor, EchoAtColumn80BehavesAsTheTerminal) {
    H19Screen screen;
    screen.feed("\x1bY\x20\x6b"
                "\x1bp>\x1bq"); // a prompt in column 76
    LineEditor editor;
    std::string echo;
    // The prompt's > is in column 76, so a to d fill 77 to 80, and e and f each overwrite column
    // 80.
    for (char c : std::string("abcdef")) editor.key(c, echo);
    screen.feed(echo);
    EXPECT_EQ(screen.row(1).substr(75), ">abcf");
    EXPECT_EQ(screen.cursor_column(), 80);
    echo.clear();
    editor.key('\x7f', echo);
    screen.feed(echo);
    // The line loses f, yet the screen still shows it: BS goes from 80 to 79, the blank wipes c
    // there and moves on to 80, and the second BS returns to 79.
    EXPECT_EQ(screen.row(1).substr(75), ">ab f");
    EXPECT_EQ(screen.cursor_column(), 79);
    EXPECT_EQ(editor.typed(), "abcde");
    EXPECT_EQ(screen.faults(), 0);
}

} // namespace
} // namespace halvo
