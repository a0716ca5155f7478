/*
 * Runs the dialogue that defines timer events and sends each one to the device. Every answer is
 * stored twice, in the slot of EVENT_TABLE and in LINK_VALUES: the slot is the program's record
 * and the source of the checksum, while LINK_VALUES is what DOWNLOAD_EVENT transmits. The outer
 * loop picks the slot and keeps EVENTS_USED right, and define_one settles the fields and sends
 * them.
 */
#include "events/define.h"

#include "console/h19_sequences.h"
#include "console/prompts.h"
#include "console/text_io.h"
#include "events/event_table.h"
#include "events/select.h"
#include "link/device_commands.h"
#include "link/housecode.h"
#include "link/transfer.h"

namespace halvo {

namespace {

constexpr std::string_view OVERWRITE_PROMPT = "     Enter 1 to Continue, 2 to Abort:  >";

std::uint8_t mode_code(std::int16_t answer) {
    switch (answer) {
    case 1: return MODE_NORMAL;
    case 2: return MODE_SECURITY;
    case 3: return MODE_TODAY;
    default: return MODE_TOMORROW;
    }
}

// Answers are limited to 1 to 3 by the caller's GET_INTEGER, so the default case is 3, dim.
std::uint8_t function_code(std::int16_t answer) {
    switch (answer) {
    case 1: return FUNCTION_ON;
    case 2: return FUNCTION_OFF;
    default: return FUNCTION_DIM;
    }
}

// Asks for one event after its number: everything goes into slot n and LINK_VALUES as it is
// settled, and the event is sent.
void define_one(Context& ctx, int n) {
    TIMER_EVENT& slot = ctx.EVENT_TABLE[static_cast<std::size_t>(n)];
    LinkValues& link = ctx.LINK_VALUES;

    PUT_LINE(ctx, "Select Mode:");
    PUT_LINE(ctx, "  1 - NORMAL");
    PUT_LINE(ctx, "  2 - SECURITY");
    PUT_LINE(ctx, "  3 - TODAY");
    PUT_LINE(ctx, "  4 - TOMORROW");
    const std::uint8_t mode = mode_code(GET_INTEGER(ctx, "Enter Selection:  >", 1, 4));

    // Asked for every mode; only TODAY and TOMORROW use the day it leaves in DAYS.
    REQUEST_STATUS(ctx);
    // Stored only after REQUEST_STATUS, whose reply overwrites DAYS, HOUR, MINUTE, HOUSECODE_CODE
    // and CHECKSUM in LINK_VALUES; event values set earlier would be lost.
    slot.MODE = link.MODE = mode;
    if (mode == MODE_TODAY || mode == MODE_TOMORROW) {
        const std::uint8_t today = link.DAYS;
        slot.DAYS = link.DAYS = mode == MODE_TODAY ? today : NEXT_DAY_BIT(today);
    } else {
        slot.DAYS = link.DAYS = SELECT_DAYS(ctx);
    }

    NEW_LINE(ctx);
    slot.HOUR = link.HOUR =
        static_cast<std::uint8_t>(GET_INTEGER(ctx, "Enter Hour (0-23):  >", 0, 23));
    NEW_LINE(ctx);
    slot.MINUTE = link.MINUTE =
        static_cast<std::uint8_t>(GET_INTEGER(ctx, "Enter Minutes (0-59):  >", 0, 59));

    const UnitSet units = SELECT_UNITS(ctx);
    slot.UNITS_1_8 = link.UNITS_1_8 = units.units_1_8();
    slot.UNITS_9_16 = link.UNITS_9_16 = units.units_9_16();

    NEW_LINE(ctx);
    GET_HOUSECODE(ctx);
    ENCODE_HOUSECODE(ctx);
    slot.HOUSECODE_CODE = link.HOUSECODE_CODE;

    NEW_LINE(ctx);
    const std::uint8_t function =
        function_code(GET_INTEGER(ctx, "Enter Function (1-On, 2-Off, 3-Dim):  >", 1, 3));
    // On and off keep level 0, so their byte is the function code alone, 2 for on. Dim at level 7
    // gives 7 * 16 + 5 = 117.
    int level = 0;
    if (function == FUNCTION_DIM)
        level = GET_INTEGER(ctx, "Enter Level (0-Bright, 15-Dark):  >", 0, 15);
    slot.LEVEL_FUNCTION = link.LEVEL_FUNCTION = LEVEL_FUNCTION_OF(level, function);

    // Event 100 has address 800, or 0x0320: low byte 0x20, high byte 0x03.
    const EventAddress address = EVENT_ADDRESS(n);
    link.ADDRESS_LOW = address.LOW;
    link.ADDRESS_HIGH = address.HIGH;
    // Taken from the slot, so every slot field must be final by now. DOWNLOAD_EVENT sends CHECKSUM
    // as it finds it.
    link.CHECKSUM = EVENT_CHECKSUM(slot);
    DOWNLOAD_EVENT(ctx);
}

} // namespace

void DEFINE_EVENT(Context& ctx) {
    SHOW_DIALOGUE_TITLE(ctx, "*****   DOWNLOAD TIMER EVENTS   *****");
    for (;;) {
        NEW_LINE(ctx);
        const std::int16_t n =
            GET_INTEGER(ctx, "Enter Event Number (0-127, -1 to Exit):  >", -1, 127);
        if (n == -1) return;
        if (!IS_VACANT(ctx.EVENT_TABLE[static_cast<std::size_t>(n)])) {
            NEW_LINE(ctx);
            PUT_LINE(ctx, "***  WARNING - Event Already Defined  ***");
            if (GET_INTEGER(ctx, OVERWRITE_PROMPT, 1, 2) == 2) return;
            // Offsets the increment below: redefining one of 10 events goes to 9 and back to 10.
            --ctx.EVENTS_USED;
        }
        define_one(ctx, n);
        ++ctx.EVENTS_USED;
    }
}

} // namespace halvo
