// Any bytes typed at the keyboard, through the integer and name readers, the line readers and the
// prompts built on them. Each read must end with a number within its bounds, a housecode, a line,
// or a clean DATA_ERROR or END_ERROR, and must agree with a second reading of the same text made
// here straight from the rules of the text forms: the same value, the same place in the input
// afterwards, the same number of invalid-input reports. The console stream stays well-formed.
//
// Input: byte 0 (low four bits) says how many operation bytes follow; the operations are applied
// in turn, round and round, until the input ends. The rest is the typed text, one line per LF.

#include "console/errors.h"
#include "console/prompts.h"
#include "console/text_io.h"
#include "context/context.h"
#include "fuzz_check.h"
#include "support/fakes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace halvo;
using namespace halvo::fuzz;
using namespace halvo::test;

namespace {

// The typed text as the readers see it, read by the rules of the text forms.
struct Reference {
    std::vector<std::string> lines; // CR dropped, each ending with LF
    std::size_t line = 0;
    std::size_t pos = 0;
    // Once set it stays set, so every later peek throws End again without looking at the lines.
    bool ended = false;

    // End leaves an operation altogether and is caught once in reference(); Data marks malformed
    // text and is caught beside the read that met it, where the rest of the line is skipped.
    struct End {};
    struct Data {};

    // Looks at the next character without using it up, moving on to the next line when the current
    // one is spent. Because a Data error is raised after a peek, the offending character stays
    // unread: for "-" and LF, the LF is still there for ref_skip_line, which therefore drops this
    // line and not the one after it.
    char peek() {
        if (ended) throw End{};
        while (line < lines.size() && pos == lines[line].size()) {
            ++line;
            pos = 0;
        }
        // A 0x1A byte ends the input wherever it stands, even with more text behind it.
        if (line == lines.size() || lines[line][pos] == 0x1A) {
            ended = true;
            throw End{};
        }
        return lines[line][pos];
    }
    char get() {
        const char c = peek();
        ++pos;
        return c;
    }
};

enum class Kind { VALUE, DATA, END };

struct Outcome {
    Kind kind = Kind::VALUE;
    long value = 0;
    std::string text;
    int reports = 0;
    // All four fields take part in the comparison, so a field that an operation does not use must
    // keep its default on both sides.
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    // Indexed by Kind, so the order must follow the enumerators.
    const char* kinds[] = {"value", "DATA_ERROR", "END_ERROR"};
    return std::string(kinds[static_cast<int>(o.kind)]) + " " + std::to_string(o.value) + " \"" +
           o.text + "\" reports " + std::to_string(o.reports);
}

// The range 0x09 to 0x0D includes LF, so the number and housecode readers pass over empty lines
// while looking for their first character.
bool blank(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
bool decimal(char c) {
    return c >= '0' && c <= '9';
}
bool letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
int digit_in(char c, long base) {
    // 99 is above any base in use, so a character that is no digit gives -1. So does a digit too
    // large for the base: 'E' is 14 in base 16 but -1 in base 10, where it can start an exponent.
    int d = 99;
    if (decimal(c)) d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
}

// The value only needs to be known exactly inside the 16-bit range; beyond it, it is "too big".
constexpr long HUGE_VALUE = 100'000'000;
// Applied after each step, this keeps the arithmetic within even a 32-bit long: the largest
// intermediate is 100,000,000 * 16 + 15, about 1.6 billion.
long saturate(long v) {
    return v > HUGE_VALUE ? HUGE_VALUE : v;
}

// Digits in `base`, one underscore at most between two of them.
long digits(Reference& in, long base) {
    // At least one digit is required. Each later pass of the loop starts only after a peek has
    // found a valid digit, so the -1 from digit_in never enters the sum.
    if (digit_in(in.peek(), base) < 0) throw Reference::Data{};
    long value = 0;
    for (;;) {
        value = saturate(value * base + digit_in(in.get(), base));
        if (in.peek() == '_') {
            in.get();
            // "1_000" reads as 1000, while "1__0" and "1_" are data errors.
            if (digit_in(in.peek(), base) < 0) throw Reference::Data{};
        } else if (digit_in(in.peek(), base) < 0) {
            return value;
        }
    }
}

// Reads a whole number with an optional sign, base and exponent. "2#101#" gives 5, and "16#FF#E1"
// gives 255 * 16 = 4080, since the exponent scales by the stated base. Reading stops at the first
// character that cannot continue the number and leaves it unread.
long ref_integer(Reference& in) {
    while (blank(in.peek())) in.get();
    bool negative = false;
    if (in.peek() == '+' || in.peek() == '-') negative = in.get() == '-';
    if (!decimal(in.peek())) throw Reference::Data{};
    long value = digits(in, 10);
    long base = 10;
    if (in.peek() == '#' || in.peek() == ':') {
        const char delimiter = in.get();
        // Checked before the based digits are read, so digits() gets a base from 2 to 16. The
        // error leaves the input just after the delimiter.
        if (value < 2 || value > 16) throw Reference::Data{};
        base = value;
        value = digits(in, base);
        // The closing delimiter must match the opening one: "16#FF:" is a data error.
        if (in.peek() != delimiter) throw Reference::Data{};
        in.get();
    }
    if (in.peek() == 'E' || in.peek() == 'e') {
        in.get();
        if (in.peek() == '+') in.get();
        // Only '+' is accepted before the exponent, so "1E-2" fails here.
        if (!decimal(in.peek())) throw Reference::Data{};
        const long exponent = digits(in, 10);
        // Stopping at zero or at the cap bounds the work: "0E99999999" takes no steps, and
        // "1E99999999" takes eight.
        for (long i = 0; i < exponent && value != 0 && value < HUGE_VALUE; ++i)
            value = saturate(value * base);
    }
    if (negative) value = -value;
    // Tested after sign and exponent are applied, so "-32768" passes although 32768 alone does
    // not.
    if (value < -32768 || value > 32767) throw Reference::Data{};
    return value;
}

// Reads a whole word before judging it, so "AB", "A1" and "A_B" are refused as too long rather
// than read as A. A single letter from A to P in either case gives 0 to 15: "c" gives 2.
long ref_housecode(Reference& in) {
    while (blank(in.peek())) in.get();
    if (!letter(in.peek())) throw Reference::Data{};
    std::string word;
    for (;;) {
        const char c = in.peek();
        if (letter(c) || decimal(c)) {
            word += in.get();
        } else if (c == '_') {
            in.get();
            // An underscore must be followed by a letter or digit, so "A_" fails here, before the
            // length is tested.
            if (!letter(in.peek()) && !decimal(in.peek())) throw Reference::Data{};
        } else {
            break;
        }
    }
    if (word.size() != 1) throw Reference::Data{};
    const char upper = word[0] >= 'a' ? static_cast<char>(word[0] - 'a' + 'A') : word[0];
    if (upper > 'P') throw Reference::Data{};
    return upper - 'A';
}

void ref_skip_line(Reference& in) {
    while (in.get() != '\n') {
    }
}

// Takes at most `size` characters and drops the LF if it reaches it. When the line has `size`
// characters or more, the remainder and its LF stay for the next read: with size 2, "abc" gives
// "ab" and leaves "c" and LF.
std::string ref_line(Reference& in, int size) {
    std::string text;
    while (static_cast<int>(text.size()) < size) {
        const char c = in.get();
        if (c == '\n') break;
        text += c;
    }
    return text;
}

// The values 0 to 7 are picked by the low three bits of an operation byte, so reordering them
// changes what existing inputs do.
enum Op {
    READ_INT,
    READ_NAME,
    PROMPT_INTEGER,
    PROMPT_HOUSECODE,
    PAUSE,
    FILE_LINE,
    SKIP,
    BASE_PROMPT
};

struct Bounds {
    std::int16_t low, high;
};
// The bounds of the program's own prompts, and some that are not.
constexpr std::array<Bounds, 16> BOUNDS = {{{0, 11},
                                            {-1, 127},
                                            {1, 2},
                                            {1, 4},
                                            {0, 23},
                                            {0, 59},
                                            {1, 3},
                                            {0, 15},
                                            {-7, 7},
                                            {-16, 16},
                                            {1, 7},
                                            {1, 16},
                                            {-32768, 32767},
                                            {0, 0},
                                            {-5, -3},
                                            {32767, 32767}}};

// Gives the outcome the rules demand for one operation and moves `in` to where the next read must
// start. It has to be called in step with program(), once per operation with the same arguments.
Outcome reference(Reference& in, Op op, Bounds bounds) {
    Outcome out;
    try {
        switch (op) {
        case READ_INT: try { out.value = ref_integer(in);
            } catch (const Reference::Data&) {
                out.kind = Kind::DATA;
                // If the input runs out during this skip, End reaches the outer handler and the
                // outcome is END, not DATA.
                ref_skip_line(in);
            }
            break;
        case READ_NAME: try { out.value = ref_housecode(in);
            } catch (const Reference::Data&) {
                out.kind = Kind::DATA;
                ref_skip_line(in);
            }
            break;
        case PROMPT_INTEGER:
            for (;;) {
                bool good = false;
                try {
                    out.value = ref_integer(in);
                    // A well-formed number outside the bounds counts as a report, just like
                    // malformed text: with bounds 0 to 11, the lines "12", "x" and "7" give the
                    // value 7 and two reports.
                    good = out.value >= bounds.low && out.value <= bounds.high;
                } catch (const Reference::Data&) {
                }
                // The rest of the line is dropped after a good number too, so "7 8" leaves nothing
                // for the next read.
                ref_skip_line(in);
                if (good) break;
                ++out.reports;
            }
            break;
        case PROMPT_HOUSECODE:
        case BASE_PROMPT:
            for (;;) {
                try {
                    out.value = ref_housecode(in);
                    // Unlike the integer prompt, a good housecode leaves the rest of its line
                    // unread. Bad ones are skipped without raising `reports`, so the program must
                    // not pause for them either.
                    break;
                } catch (const Reference::Data&) {
                    ref_skip_line(in);
                }
            }
            break;
        // The text is discarded so that it stays empty, as in program(). Only the input position
        // shows whether up to two characters were taken.
        case PAUSE: ref_line(in, 2); break;
        case FILE_LINE: out.text = ref_line(in, FILE_NAME_SIZE); break;
        case SKIP: ref_skip_line(in); break;
        }
    } catch (const Reference::End&) {
        // Drops any value or reports gathered before the end; program() clears the same fields so
        // that the two outcomes compare equal.
        out = Outcome{Kind::END, 0, "", 0};
    }
    return out;
}

// Runs the same operation through the real readers. Values come from return values or from
// ctx.HOUSECODE_LETTER, and reports are the pauses recorded during the call.
Outcome program(Context& ctx, FakePause& pause, Op op, Bounds bounds) {
    Outcome out;
    const std::size_t waits_before = pause.waits.size();
    try {
        switch (op) {
        case READ_INT: try { out.value = GET_INT(ctx);
            } catch (const DATA_ERROR&) {
                out.kind = Kind::DATA;
                SKIP_LINE(ctx);
            }
            break;
        case READ_NAME: try { out.value = GET_HOUSECODE_NAME(ctx);
            } catch (const DATA_ERROR&) {
                out.kind = Kind::DATA;
                SKIP_LINE(ctx);
            }
            break;
        case PROMPT_INTEGER:
            out.value = GET_INTEGER(ctx, "Enter Selection:  >", bounds.low, bounds.high);
            FUZZ_CHECK(out.value >= bounds.low && out.value <= bounds.high,
                       "GET_INTEGER gave " + std::to_string(out.value) + " outside its bounds");
            break;
        case PROMPT_HOUSECODE:
            GET_HOUSECODE(ctx);
            out.value = ctx.HOUSECODE_LETTER;
            break;
        case BASE_PROMPT:
            READ_HOUSECODE(ctx, "Enter BASE HOUSECODE (A-P):  >");
            out.value = ctx.HOUSECODE_LETTER;
            break;
        case PAUSE: {
            WAIT_FOR_RETURN(ctx);
            // What was read is thrown away; the reference's text is compared through the place
            // in the input that the read leaves.
            out.text = "";
            break;
        }
        case FILE_LINE: {
            char buffer[FILE_NAME_SIZE];
            const int count = GET_LINE(ctx, buffer, FILE_NAME_SIZE);
            FUZZ_CHECK(count >= 0 && count <= FILE_NAME_SIZE, "GET_LINE count out of its buffer");
            // The count sets the length, so the buffer needs no terminator.
            out.text.assign(buffer, static_cast<std::size_t>(count));
            break;
        }
        case SKIP: SKIP_LINE(ctx); break;
        }
    } catch (const END_ERROR&) {
        out.kind = Kind::END;
        out.value = 0;
        out.text.clear();
    } catch (const std::exception& e) {
        // DATA_ERROR from the two plain readers is handled above and END_ERROR just before this,
        // so any other standard exception fails the run.
        FUZZ_CHECK(false, std::string("a reader let out an unexpected exception: ") + e.what());
    }
    out.reports = static_cast<int>(pause.waits.size() - waits_before);
    // A prompt may have reported bad lines before the input ended, but the reference discards that
    // count, so it is discarded here too.
    if (out.kind == Kind::END) out.reports = 0;
    if (op == PROMPT_HOUSECODE || op == BASE_PROMPT)
        FUZZ_CHECK(out.kind == Kind::END || (out.value >= A && out.value <= P),
                   "housecode outside A..P");
    return out;
}

// Where the next read starts, as (line, column), with a used-up line counted as the next one.
std::pair<std::size_t, std::size_t> place_of(const Reference& in) {
    if (in.line < in.lines.size() && in.pos == in.lines[in.line].size()) return {in.line + 1, 0};
    return {in.line, in.pos};
}
std::pair<std::size_t, std::size_t> place_of(const Context& ctx, const ScriptedKeyboard& keyboard) {
    // `reads` counts the lines taken, so the current one has index reads - 1. After two reads,
    // position 3 gives {1, 3}, and a used-up line gives {2, 0}.
    const std::size_t line = static_cast<std::size_t>(keyboard.reads);
    if (ctx.INPUT.POSITION >= ctx.INPUT.LINE.size()) return {line, 0};
    return {line - 1, ctx.INPUT.POSITION};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t op_count = data[0] & 0x0F;
    // Input too short for its promised operation bytes is ignored, which keeps the pointer and the
    // subtraction below in range.
    if (size < 1 + op_count) return 0;
    std::vector<std::uint8_t> ops(data + 1, data + 1 + op_count);
    // The step index is taken modulo ops.size(), which must not be zero.
    if (ops.empty()) ops.push_back(PROMPT_INTEGER);
    const std::uint8_t* text = data + 1 + op_count;
    const std::size_t text_size = size - 1 - op_count;

    CheckedConsole console;
    FakeErrors errors;
    ScriptedKeyboard keyboard;
    keyboard.lines = split_lines(text, text_size);
    FakePause pause;
    Ports ports;
    ports.console = &console;
    ports.errors = &errors;
    ports.keyboard = &keyboard;
    ports.pause = &pause;
    Context ctx = MAKE_CONTEXT(ports);

    Reference ref;
    // The reference must copy the lines now, before the program starts taking them from the
    // keyboard. Each gets an LF, including the last piece, which had none in the input.
    for (const std::string& typed : keyboard.lines) {
        std::string line;
        for (char c : typed)
            if (c != '\r') line += c;
        ref.lines.push_back(line + '\n');
    }

    // The loop ends because an operation either uses up some of the finite text or meets its end.
    for (std::size_t step = 0;; ++step) {
        const std::uint8_t code = ops[step % ops.size()];
        // The low three bits choose the operation and the high four the bounds; bit 3 is ignored.
        // 0x42 is PROMPT_INTEGER with bounds 0 to 23.
        const Op op = static_cast<Op>(code & 0x07);
        const Bounds bounds = BOUNDS[code >> 4];
        const Outcome expected = reference(ref, op, bounds);
        const Outcome got = program(ctx, pause, op, bounds);
        FUZZ_CHECK(got == expected, "operation " + std::to_string(op) + ": the program read " +
                                        describe(got) + ", the rules give " + describe(expected));
        FUZZ_CHECK(console.check.at_rest(), "console stream: " + console.check.fault() +
                                                (console.check.ok() ? "not at rest" : ""));
        if (expected.kind == Kind::END) {
            FUZZ_CHECK(ctx.INPUT.ENDED, "END_ERROR without the input marked ended");
            break;
        }
        // Equal outcomes are not enough: a reader that took one character too many would otherwise
        // show only in a later operation, or not at all.
        FUZZ_CHECK(place_of(ctx, keyboard) == place_of(ref),
                   "operation " + std::to_string(op) + " left the input at line " +
                       std::to_string(place_of(ctx, keyboard).first) + " column " +
                       std::to_string(place_of(ctx, keyboard).second) + ", the rules at line " +
                       std::to_string(place_of(ref).first) + " column " +
                       std::to_string(place_of(ref).second));
    }
    return 0;
}
