#include "storage/event_list.h"

#include "console/h19_sequences.h"
#include "console/prompts.h"
#include "console/text_io.h"
#include "events/event_table.h"
#include "link/housecode.h"
#include "protocol/list_columns.h"

#include <string>
#include <string_view>

namespace halvo {

namespace {

constexpr int PAGE_EVENTS = 20;

// The column header: two lines of 80 characters, each written as two 40-character pieces.
constexpr std::string_view HEADER_1[2] = {"                     DAYS             UN",
                                          "ITS -- 1111111  HOUSE                   "};
constexpr std::string_view HEADER_2[2] = {"EVENT     MODE     SMTWTFS    TIME    12",
                                          "34567890123456   CODE   FUNCTION   LEVEL"};

void put_header(Context& ctx, bool reverse) {
    for (const auto& line : {HEADER_1, HEADER_2}) {
        for (int piece = 0; piece < 2; ++piece) {
            if (reverse)
                REVERSE_PUT(ctx, line[piece]);
            else
                PUT(ctx, line[piece]);
        }
        NEW_LINE(ctx);
    }
}

// One event line without its line end: 70 characters for ON and OFF, 79 for DIM, 12 fewer
// for a mode without a name.
void put_event_line(Context& ctx, int n, const TIMER_EVENT& event) {
    std::string line = INTEGER_IMAGE(n, 4);
    line += MODE_COLUMN(event.MODE);
    line += "   ";
    line += DAY_COLUMNS(event.DAYS);
    line += INTEGER_IMAGE(event.HOUR > 12 ? event.HOUR - 12 : event.HOUR, 5);
    line += ':';
    if (event.MINUTE < 10) line += '0';
    line += INTEGER_IMAGE(event.MINUTE, 0);
    line += event.HOUR < 12 ? 'a' : 'p';
    line += "   ";
    line += UNIT_COLUMNS(event.UNITS_1_8, event.UNITS_9_16);
    line += "     ";
    // A code in no row of the housecode table leaves the letter decoded last.
    ctx.LINK_VALUES.HOUSECODE_CODE = static_cast<std::uint8_t>(event.HOUSECODE_CODE);
    DECODE_HOUSECODE(ctx);
    line += static_cast<char>('A' + ctx.HOUSECODE_LETTER);
    const unsigned function = FUNCTION_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION));
    line += FUNCTION_COLUMN(function);
    if (function == FUNCTION_DIM)
        line += INTEGER_IMAGE(LEVEL_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION)), 9);
    PUT(ctx, line);
}

void put_summary(Context& ctx, int vacant) {
    NEW_LINE(ctx);
    PUT_INTEGER(ctx, EVENT_SLOTS - vacant, 0);
    PUT(ctx, " Events Used, ");
    PUT_INTEGER(ctx, vacant, 0);
    PUT(ctx, " Vacant Events");
    NEW_LINE(ctx);
}

// The walk over the table, the summary included, to the current output. Only the screen is
// paged: each page cleared and headed, a pause after each full page.
void list_to_current_output(Context& ctx, bool to_screen) {
    int page_lines = 0;
    int vacant = 0;
    for (int n = 0; n < EVENT_SLOTS; ++n) {
        const TIMER_EVENT& event = ctx.EVENT_TABLE[static_cast<std::size_t>(n)];
        if (IS_VACANT(event)) {
            ++vacant;
        } else {
            if (to_screen && page_lines == 0) {
                CLEAR_SCREEN(ctx);
                put_header(ctx, true);
            }
            NEW_LINE(ctx);
            ++page_lines;
            put_event_line(ctx, n, event);
        }
        if (to_screen && page_lines == PAGE_EVENTS) {
            NEW_LINE(ctx);
            REVERSE_PUT(ctx, "...type <RETURN> for more...");
            char ignored[2];
            GET_LINE(ctx, ignored, 2);
            page_lines = 0;
        }
    }
    put_summary(ctx, vacant);
}

// A printer fault: reported on the console, with the system's reason below it, and the pause
// that lets the user read it.
void report_printer_fault(Context& ctx, std::string_view text, std::string_view reason) {
    REPORT_FAULT(ctx, text);
    if (!reason.empty()) {
        NEW_LINE(ctx);
        PUT(ctx, reason);
    }
    WAIT_FOR_RETURN(ctx);
}

void print_list(Context& ctx) {
    CLEAR_SCREEN(ctx);
    PUT(ctx, "Printing Event List...");
    ctx.PORTS.console->flush();
    std::string error;
    TextOutput* printer = ctx.PORTS.printer->open(error);
    if (!printer) {
        report_printer_fault(ctx, "*** Printer Not Available - Event List Not Printed ***", error);
        return;
    }
    // The printer gets text alone: the header once, no page clearing, no escape bytes.
    ctx.CURRENT_OUTPUT = printer;
    put_header(ctx, false);
    list_to_current_output(ctx, false);
    NEW_LINE(ctx);
    ctx.CURRENT_OUTPUT = ctx.PORTS.console;
    const bool written = !printer->failed();
    const bool closed = ctx.PORTS.printer->close(error);
    if (!written || !closed)
        report_printer_fault(ctx, "*** Printer Error - Event List May Be Incomplete ***", error);
}

} // namespace

void LIST_EVENTS(Context& ctx, bool to_screen) {
    if (!to_screen) {
        print_list(ctx);
        return;
    }
    CLEAR_SCREEN(ctx);
    list_to_current_output(ctx, true);
    WAIT_FOR_RETURN(ctx);
}

} // namespace halvo
