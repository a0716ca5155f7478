/*
 * Asks for numbers, housecode letters and a RETURN, repeating a question until the answer is
 * acceptable. The readers throw DATA_ERROR for bad text; the loops here catch it, drop the rest of
 * the line and ask again, while END_ERROR passes through to the caller.
 */
#include "console/prompts.h"

#include "console/errors.h"
#include "console/h19_sequences.h"
#include "console/text_io.h"

namespace halvo {

namespace {

constexpr std::string_view INVALID_INPUT = "*** Invalid Input ***";
constexpr std::int16_t REPORT_ROW = 25;
constexpr std::int16_t REPORT_COLUMN = 30;
constexpr double REPORT_SECONDS = 3.0;

// The invalid-input report: on the status line, for three seconds, then erased, with the cursor
// back where the echo of the user's line left it and one line end below it.
void report_invalid_input(Context& ctx) {
    // Otherwise the retry would read the same bad characters again. GET_INT leaves the line end
    // unread, so this does not wait for more typing.
    SKIP_LINE(ctx);
    SAVE_CURSOR(ctx);
    ENABLE_STATUS_LINE(ctx);
    GOTO_XY(ctx, REPORT_ROW, REPORT_COLUMN);
    REVERSE_PUT(ctx, INVALID_INPUT);
    PUT_CHAR(ctx, BEL);
    // Without the flush the report could stay buffered until after the pause.
    ctx.PORTS.console->flush();
    ctx.PORTS.pause->wait(REPORT_SECONDS);
    GOTO_XY(ctx, REPORT_ROW, REPORT_COLUMN);
    PUT(ctx, std::string(INVALID_INPUT.size(), ' '));
    DISABLE_STATUS_LINE(ctx);
    RESTORE_CURSOR(ctx);
    NEW_LINE(ctx);
}

} // namespace

std::int16_t GET_INTEGER(Context& ctx, std::string_view prompt, std::int16_t low,
                         std::int16_t high) {
    for (;;) {
        REVERSE_PUT(ctx, prompt);
        try {
            std::int16_t value = GET_INT(ctx);
            if (value < low || value > high) throw RANGE_ERROR();
            // Text after the number is ignored: "2 abc" answers 2.
            SKIP_LINE(ctx);
            return value;
        } catch (const DATA_ERROR&) {
            report_invalid_input(ctx);
        } catch (const RANGE_ERROR&) {
            report_invalid_input(ctx);
        }
    }
}

void READ_HOUSECODE(Context& ctx, std::string_view prompt) {
    for (;;) {
        NEW_LINE(ctx);
        REVERSE_PUT(ctx, prompt);
        try {
            // Stored only once the whole word has passed, so a rejected entry leaves the previous
            // letter in place.
            ctx.HOUSECODE_LETTER = GET_HOUSECODE_NAME(ctx);
            return;
        } catch (const DATA_ERROR&) {
            SKIP_LINE(ctx);
            NEW_LINE(ctx);
            REVERSE_PUT(ctx, "*** Invalid Housecode - Try Again ***");
            PUT_CHAR(ctx, BEL);
            NEW_LINE(ctx);
        }
    }
}

void GET_HOUSECODE(Context& ctx) {
    READ_HOUSECODE(ctx, "Enter Housecode (A-P):  >");
}

void WAIT_FOR_RETURN(Context& ctx) {
    NEW_LINE(ctx, 2);
    REVERSE_PUT(ctx, "...Type <RETURN> to Continue...");
    // RETURN alone ends the read with nothing stored; what is typed is ignored.
    char ignored[2];
    GET_LINE(ctx, ignored, 2);
}

void SHOW_DIALOGUE_TITLE(Context& ctx, std::string_view title) {
    CLEAR_SCREEN(ctx);
    NEW_LINE(ctx);
    PUT_LINE(ctx, title);
}

void REPORT_FAULT(Context& ctx, std::string_view text) {
    NEW_LINE(ctx);
    REVERSE_PUT(ctx, text);
    PUT_CHAR(ctx, BEL);
}

} // namespace halvo
