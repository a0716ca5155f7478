#include "shell/halvo.h"

#include "console/errors.h"
#include "console/h19_sequences.h"
#include "console/prompts.h"
#include "console/text_io.h"
#include "events/clear.h"
#include "events/define.h"
#include "events/event_table.h"
#include "link/device_commands.h"
#include "link/diagnostics.h"
#include "link/direct.h"
#include "link/transfer.h"
#include "shell/screens.h"
#include "storage/event_list.h"
#include "storage/save_restore.h"

#include <string>

namespace halvo {

namespace {

void report_stop(Context& ctx, std::string_view cause) {
    std::string line = "halvo: ";
    line.append(cause);
    line += '\n';
    ctx.PORTS.errors->put(line);
    ctx.PORTS.errors->flush();
}

// The orderly stop when the program cannot go on: the device closed, the screen cleared, the
// cause on standard error.
int stop(Context& ctx, std::string_view cause) {
    if (ctx.AUX_FILE) {
        ctx.PORTS.aux->close();
        ctx.AUX_FILE = false;
    }
    ctx.CURRENT_OUTPUT = ctx.PORTS.console;
    CLEAR_SCREEN(ctx);
    ctx.PORTS.console->flush();
    report_stop(ctx, cause);
    return EXIT_STOPPED;
}

// The screen of an upload of the whole table: the title and the message at row 12.
void show_uploading(Context& ctx) {
    SHOW_TITLE(ctx);
    GOTO_XY(ctx, 12, 27);
    REVERSE_PUT(ctx, "Uploading Timer Events...");
    ctx.PORTS.console->flush();
}

// Reads the device's events into the table; a damaged upload, kept as received, is reported.
void upload_table(Context& ctx) {
    if (UPLOAD_EVENTS(ctx)) return;
    REPORT_FAULT(ctx, "*** Upload Checksum Error - Events May Be Damaged ***");
    WAIT_FOR_RETURN(ctx);
}

// The selections whose commands change the device's events: abandoned half-way, they leave the
// table not knowing what the device holds.
bool changes_events(int selection) {
    switch (selection) {
    case 2:
    case 4:
    case 7:
    case 8:
    case 10:
    case 11: return true;
    default: return false;
    }
}

int run(Context& ctx) {
    show_uploading(ctx);

    std::string error;
    if (!ctx.PORTS.aux->open("AUX", error)) {
        // The title and the upload message stay on the screen; nothing was sent.
        report_stop(ctx, error);
        return EXIT_NO_DEVICE;
    }
    ctx.AUX_FILE = true;
    try {
        upload_table(ctx);
    } catch (const LINK_ERROR& fault) {
        return stop(ctx, std::string("the CP-290 does not answer: ") + fault.what());
    }

    for (;;) {
        if (ctx.TABLE_STALE) {
            // The device's events are read afresh once it answers; while it is silent the
            // status screen says so and the table stays as it was.
            show_uploading(ctx);
            try {
                upload_table(ctx);
                ctx.TABLE_STALE = false;
            } catch (const LINK_ERROR&) {
            }
        }
        SHOW_MENU(ctx);
        const std::int16_t selection = GET_INTEGER(ctx, "Enter Selection:  >", 0, 11);
        if (selection == 0) break;
        try {
            RUN_SELECTION(ctx, selection);
        } catch (const LINK_ERROR&) {
            // The command was abandoned. The table keeps what the dialogue had written, and the
            // count is made to agree with it again, whatever step the dialogue was at.
            ctx.CURRENT_OUTPUT = ctx.PORTS.console;
            ctx.EVENTS_USED = static_cast<std::int16_t>(COUNT_DEFINED(ctx.EVENT_TABLE));
            if (changes_events(selection)) ctx.TABLE_STALE = true;
            REPORT_FAULT(ctx, NOT_RESPONDING);
            WAIT_FOR_RETURN(ctx);
        }
    }

    ctx.PORTS.aux->close();
    ctx.AUX_FILE = false;
    CLEAR_SCREEN(ctx);
    ctx.PORTS.console->flush();
    return EXIT_NORMAL;
}

} // namespace

void RUN_SELECTION(Context& ctx, int selection) {
    switch (selection) {
    case 1: SET_CLOCK(ctx); break;
    case 2: SET_HOUSECODE(ctx); break;
    case 3: DIRECT_COMMAND(ctx); break;
    case 4: DEFINE_EVENT(ctx); break;
    case 5: LIST_EVENTS(ctx, true); break;
    case 6: LIST_EVENTS(ctx, false); break;
    case 7: CLEAR_EVENT(ctx); break;
    case 8: CLEAR_ALL_EVENTS(ctx); break;
    case 9: SAVE_EVENTS(ctx); break;
    case 10: RESTORE_EVENTS(ctx); break;
    case 11: RUN_DIAGNOSTICS(ctx); break;
    default: break;
    }
}

int HALVO(Context& ctx) {
    try {
        return run(ctx);
    } catch (const END_ERROR&) {
        return stop(ctx, "the keyboard input ended");
    }
}

} // namespace halvo
