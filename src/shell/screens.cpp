/*
 * Draws the title and the menu screen through the context's output. The menu first asks the device
 * for its status, then shows one of three results above the fixed list of selections: no answer,
 * no data, or the clock line. The clock line prints values held in the context, so the status
 * request has to come before it.
 */
#include "shell/screens.h"

#include "console/h19_sequences.h"
#include "console/text_io.h"
#include "link/device_commands.h"

#include <array>

namespace halvo {

namespace {

// Forty characters, as every title piece is.
constexpr std::string_view CREDIT = "   for Linux: serial line or simulator  ";
// Two pieces of 40 fill an 80-column row; a credit of another length stops the build instead of
// shifting the title.
static_assert(CREDIT.size() == 40);

constexpr std::array<std::string_view, 12> SELECTIONS = {
    "             0 - Exit Program",
    "             1 - Set CP-290 Clock",
    "             2 - Set CP-290 Base Housecode",
    "             3 - Send Direct Command to CP-290",
    "             4 - Define Timer Event",
    "             5 - List All Timer Events",
    "             6 - Print All Timer Events",
    "             7 - Clear A Single Timer Event",
    "             8 - Clear All Timer Events",
    "             9 - Save Timer Events to Disk File",
    "            10 - Restore Timer Events from Disk File",
    "            11 - Run CP-290 Diagnostic Program",
};

// SHOW_MENU calls this only when REQUEST_STATUS raised no LINK_ERROR and the status is not 0.
void put_status_line(Context& ctx) {
    const LinkValues& v = ctx.LINK_VALUES;
    PUT(ctx, "Day & Time: ");
    PUT_NAME(ctx, ctx.CLOCK_DAY, 5);
    PUT_INTEGER(ctx, v.HOUR, 0);
    PUT(ctx, ":");
    // The minute is written without padding, so 7:05 needs its zero put here.
    if (v.MINUTE < 10) PUT(ctx, "0");
    PUT_INTEGER(ctx, v.MINUTE, 0);
    PUT(ctx, "            Base Housecode: ");
    PUT_NAME(ctx, ctx.HOUSECODE_LETTER, 0);
    PUT(ctx, "        ");
    PUT_INTEGER(ctx, ctx.EVENTS_USED, 6);
    PUT(ctx, " Active Events");
}

} // namespace

void SHOW_TITLE(Context& ctx) {
    CLEAR_SCREEN(ctx);
    REVERSE_PUT(ctx, "       Z - 1 0 0 / C P - 2 9 0   X - 1 0");
    REVERSE_PUT(ctx, "   C O N T R O L   P R O G R A M        ");
    NEW_LINE(ctx);
    REVERSE_PUT(ctx, "           HALVO   -   Version 1.1   -  ");
    REVERSE_PUT(ctx, CREDIT);
}

void SHOW_MENU(Context& ctx) {
    SHOW_TITLE(ctx);
    NEW_LINE(ctx, 2);
    bool answered = true;
    try {
        REQUEST_STATUS(ctx);
    } catch (const LINK_ERROR&) {
        // The menu stays usable without the device, so the user can always leave with 0.
        answered = false;
    }
    if (!answered) {
        REVERSE_PUT(ctx, NOT_RESPONDING);
        PUT_CHAR(ctx, BEL);
    } else if (ctx.INTERFACE_STATUS == 0) {
        REVERSE_PUT(ctx, "*** STATUS: 0, - Interface contains no data! ***");
        PUT_CHAR(ctx, BEL);
    } else {
        put_status_line(ctx);
    }
    // None of the three branches ends its line, so the first of these line ends closes the status
    // row.
    NEW_LINE(ctx, 3);
    PUT_LINE(ctx, "            SELECTION  MENU");
    PUT_LINE(ctx, "            ---------------");
    NEW_LINE(ctx);
    for (std::string_view line : SELECTIONS) PUT_LINE(ctx, line);
    NEW_LINE(ctx);
    GOTO_XY(ctx, 24, 13);
}

} // namespace halvo
