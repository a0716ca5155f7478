#include "storage/save_restore.h"

#include "console/h19_sequences.h"
#include "console/prompts.h"
#include "console/text_io.h"
#include "events/event_table.h"
#include "link/device_commands.h"
#include "link/transfer.h"
#include "platform/shown_text.h"
#include "protocol/event_file_bytes.h"

#include <string>
#include <string_view>

namespace halvo {

namespace {

constexpr std::string_view EXTENSION = ".X10";

std::string_view typed_name(const Context& ctx) {
    return {ctx.FILE_NAME, static_cast<std::size_t>(ctx.FILE_NAME_LENGTH)};
}

// A fault report, the system's reason on the line below it when there is one, and the pause
// that lets the user read them. The reason may echo a typed name: it is shown by the one rule
// for outside text, so that it cannot drive the terminal.
void report_file_fault(Context& ctx, std::string_view text, std::string_view reason) {
    REPORT_FAULT(ctx, text);
    if (!reason.empty()) {
        NEW_LINE(ctx);
        PUT(ctx, shown_text(reason));
    }
    WAIT_FOR_RETURN(ctx);
}

// The file's elements one at a time, low byte first. A read error ends the elements as the end
// of the file does; `failed` and `error` tell them apart.
NextElement elements_of(EventFileIn& in, bool& failed, std::string& error) {
    return [&in, &failed, &error](std::uint16_t& element) {
        std::uint8_t pair[2];
        std::size_t got = 0;
        while (got < sizeof pair) {
            const long count = in.read(pair + got, sizeof pair - got, error);
            if (count < 0) failed = true;
            if (count <= 0) return false;
            got += static_cast<std::size_t>(count);
        }
        element = ELEMENT_OF(pair[0], pair[1]);
        return true;
    };
}

} // namespace

void GET_FILENAME(Context& ctx, bool create, EventFile& file) {
    for (;;) {
        NEW_LINE(ctx);
        REVERSE_PUT(ctx, "Enter Filename:  >");
        ctx.FILE_NAME_LENGTH =
            static_cast<std::int16_t>(GET_LINE(ctx, ctx.FILE_NAME, FILE_NAME_SIZE));
        std::string name(typed_name(ctx));
        name.append(EXTENSION);
        std::string error;
        if (create) {
            file.OUT = ctx.PORTS.files->create(name, error);
            if (file.OUT) return;
        } else {
            file.IN = ctx.PORTS.files->open(name, error);
            if (file.IN) return;
        }
        NEW_LINE(ctx);
        REVERSE_PUT(ctx, "*** File Open Error - Try Again ***");
        PUT_CHAR(ctx, BEL);
        NEW_LINE(ctx);
    }
}

void SAVE_EVENTS(Context& ctx) {
    SHOW_DIALOGUE_TITLE(ctx, "*****   SAVE CONFIGURATION   *****");
    EventFile file;
    GET_FILENAME(ctx, true, file);

    // The count is of the table, which the save does not change: it stays right whether or
    // not the file gets written.
    ctx.EVENTS_USED = static_cast<std::int16_t>(COUNT_DEFINED(ctx.EVENT_TABLE));
    const std::vector<std::uint8_t> bytes = ENCODE_EVENT_FILE(ctx.EVENT_TABLE);
    std::string error;
    // The commit goes through even after a failed write: the file keeps that failure and
    // refuses, with the system's reason, and the file of that name keeps what it held.
    const bool written = file.OUT->write(bytes.data(), bytes.size());
    const bool saved = file.OUT->commit(error) && written;
    file.OUT.reset();
    if (!saved) {
        report_file_fault(ctx, "*** File Write Error - Events Not Saved ***", error);
        return;
    }

    NEW_LINE(ctx);
    PUT_INTEGER(ctx, ctx.EVENTS_USED, 6);
    PUT(ctx, " Timer Events Saved to Disk File: ");
    PUT(ctx, typed_name(ctx));
    NEW_LINE(ctx);
    WAIT_FOR_RETURN(ctx);
}

void RESTORE_EVENTS(Context& ctx) {
    SHOW_DIALOGUE_TITLE(ctx, "*****   RESTORE CONFIGURATION   *****");
    EventFile file;
    GET_FILENAME(ctx, false, file);

    NEW_LINE(ctx);
    PUT_LINE(ctx, "Reading Event File...");
    // The whole file is read and checked before the device is erased, so that a short or
    // unreadable file costs no event, neither in the device nor in the table. A vacant slot
    // keeps its stale fields, as erasing would leave them.
    EventTable restored = ctx.EVENT_TABLE;
    bool read_failed = false;
    std::string error;
    const bool whole = DECODE_SLOT_RECORDS(elements_of(*file.IN, read_failed, error), restored);
    file.IN.reset();
    if (read_failed) {
        report_file_fault(ctx, "*** Event File Read Error - Nothing Restored ***", error);
        return;
    }
    if (!whole) {
        report_file_fault(ctx, "*** Event File Incomplete - Nothing Restored ***", "");
        return;
    }

    ERASE_ALL(ctx);
    NEW_LINE(ctx);
    PUT_LINE(ctx, "Downloading Events...");
    // Slot by slot, so that a device falling silent half-way leaves the table and the count
    // agreeing on the events sent so far, the one in flight included.
    for (int n = 0; n < EVENT_SLOTS; ++n) {
        ctx.EVENT_TABLE[static_cast<std::size_t>(n)] = restored[static_cast<std::size_t>(n)];
        if (IS_VACANT(restored[static_cast<std::size_t>(n)])) continue;
        ++ctx.EVENTS_USED;
        LOAD_DOWNLOAD_FORM(ctx, n);
        DOWNLOAD_EVENT(ctx);
    }

    NEW_LINE(ctx);
    PUT_INTEGER(ctx, ctx.EVENTS_USED, 6);
    PUT(ctx, " Timer Events Restored From Disk File: ");
    PUT(ctx, typed_name(ctx));
    NEW_LINE(ctx);
    WAIT_FOR_RETURN(ctx);
}

} // namespace halvo
