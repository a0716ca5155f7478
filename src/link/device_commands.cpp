/*
 * Carries out the commands that act on the whole device, each framed by SEND_SYNC and GET_ACK.
 * Values travel through LINK_VALUES: the dialogues and ERASE_ALL fill its fields before a command
 * is sent, and REQUEST_STATUS fills them from the reply. Wherever the base housecode is changed,
 * the event table is vacated afterwards to match the device.
 */
#include "link/device_commands.h"

#include "console/h19_sequences.h"
#include "console/prompts.h"
#include "console/text_io.h"
#include "link/aux.h"
#include "link/housecode.h"
#include "protocol/command_bytes.h"

namespace halvo {

namespace {

constexpr std::uint8_t CODE_A = HOUSECODE_CODE_OF(A);
constexpr std::uint8_t CODE_B = HOUSECODE_CODE_OF(B);

} // namespace

void REQUEST_STATUS(Context& ctx) {
    LinkValues& v = ctx.LINK_VALUES;
    SEND_SYNC(ctx);
    AUX_WRITE(ctx, COMMAND_BYTE(Command::REQUEST_STATUS));
    GET_ACK(ctx);
    // The reads must stay in this order, since the reply's bytes are told apart only by position.
    v.MINUTE = AUX_READ(ctx);
    v.HOUR = AUX_READ(ctx);
    v.DAYS = AUX_READ(ctx);
    v.HOUSECODE_CODE = AUX_READ(ctx);
    v.CHECKSUM = AUX_READ(ctx);
    // A byte that yields no day leaves CLOCK_DAY as it was, though DAYS still holds that byte.
    if (const auto day = DAY_OF_BIT(v.DAYS)) ctx.CLOCK_DAY = *day;
    DECODE_HOUSECODE(ctx);
}

void SET_BASE_HOUSECODE(Context& ctx) {
    SEND_SYNC(ctx);
    AUX_WRITE(ctx, COMMAND_BYTE(Command::SET_BASE_HOUSECODE));
    AUX_WRITE(ctx, ctx.LINK_VALUES.HOUSECODE_CODE);
    GET_ACK(ctx);
}

void ERASE_ALL(Context& ctx) {
    REQUEST_STATUS(ctx);
    // Saved because the field is about to carry the temporary code. With base A the device goes to
    // B and back; with any other base it goes to A and back.
    const std::uint8_t base = ctx.LINK_VALUES.HOUSECODE_CODE;
    // The device erases its events whenever its base housecode changes: change it to another
    // code and back. Their statuses are not reported: the erase is part of another command.
    ctx.LINK_VALUES.HOUSECODE_CODE = base == CODE_A ? CODE_B : CODE_A;
    SET_BASE_HOUSECODE(ctx);
    ctx.LINK_VALUES.HOUSECODE_CODE = base;
    SET_BASE_HOUSECODE(ctx);
    VACATE_ALL(ctx);
}

void SET_CLOCK(Context& ctx) {
    LinkValues& v = ctx.LINK_VALUES;
    SHOW_DIALOGUE_TITLE(ctx, "*** SET CLOCK Command ***");
    NEW_LINE(ctx);
    REVERSE_PUT(ctx, "Enter Day Code (1-Mon, 2-Tue, 3-Wed,");
    NEW_LINE(ctx);
    const std::int16_t day = GET_INTEGER(ctx, "  4-Thu, 5-Fri, 6-Sat, 7-Sun):  >", 1, 7);
    v.HOUR = static_cast<std::uint8_t>(GET_INTEGER(ctx, "Enter Hours (0-23):  >", 0, 23));
    v.MINUTE = static_cast<std::uint8_t>(GET_INTEGER(ctx, "Enter Minutes (0-59):  >", 0, 59));
    // The prompt counts from 1 and DAY from 0: answer 3, Wednesday, becomes DAY value 2.
    v.DAYS = DAY_BIT(static_cast<DAY>(day - 1));
    // Index 3 is the checksum, after minute, hour and days.
    v.CHECKSUM = CLOCK_PAYLOAD(v.MINUTE, v.HOUR, v.DAYS)[3];
    SEND_SYNC(ctx);
    for (std::uint8_t byte :
         {COMMAND_BYTE(Command::SET_CLOCK), v.MINUTE, v.HOUR, v.DAYS, v.CHECKSUM})
        AUX_WRITE(ctx, byte);
    GET_ACK(ctx);
}

void SET_HOUSECODE(Context& ctx) {
    SHOW_DIALOGUE_TITLE(ctx, "*** DOWNLOAD HOUSECODE COMMAND ***");
    NEW_LINE(ctx);
    REVERSE_PUT(ctx, "WARNING - Changing Housecode Will Erase All Timer ");
    REVERSE_PUT(ctx, "Events!");
    PUT_CHAR(ctx, BEL);
    NEW_LINE(ctx);
    if (GET_INTEGER(ctx, CONFIRM_PROMPT, 1, 2) == 2) return;
    READ_HOUSECODE(ctx, "Enter BASE HOUSECODE (A-P):  >");
    // SET_BASE_HOUSECODE sends HOUSECODE_CODE, so the letter must be encoded first.
    ENCODE_HOUSECODE(ctx);
    SET_BASE_HOUSECODE(ctx);
    if (ctx.INTERFACE_STATUS == 0) {
        NEW_LINE(ctx);
        REVERSE_PUT(ctx, "*** Interface STATUS: 0 ***");
        PUT_CHAR(ctx, BEL);
    }
    // Done whatever the status was; a zero status is only reported.
    VACATE_ALL(ctx);
    NEW_LINE(ctx);
    PUT(ctx, "Housecode Download Completed...");
    SKIP_LINE(ctx);
    WAIT_FOR_RETURN(ctx);
}

} // namespace halvo
