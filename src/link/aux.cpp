/*
 * Moves single bytes to and from the device and builds the sync preamble and the acknowledge check
 * on them. A command starts with SEND_SYNC and ends its request with GET_ACK.
 */
#include "link/aux.h"

#include "console/h19_sequences.h"
#include "console/text_io.h"

namespace halvo {

std::uint8_t AUX_READ(Context& ctx, AuxWait wait) {
    // Whatever the screen shows must be out before the program sits waiting on the device.
    ctx.PORTS.console->flush();
    return ctx.PORTS.aux->read(wait);
}

void AUX_WRITE(Context& ctx, std::uint8_t byte) {
    ctx.PORTS.aux->write(byte);
}

void PURGE_AUX(Context& ctx) {
    while (ctx.PORTS.aux->input_waiting()) ctx.PORTS.aux->read(AuxWait::REPLY);
}

void SEND_SYNC(Context& ctx) {
    // Leftover input must go first, or GET_ACK would take old bytes for the new acknowledge.
    PURGE_AUX(ctx);
    for (int i = 0; i < SYNC_BYTES; ++i) AUX_WRITE(ctx, SYNC_BYTE);
}

namespace {

void check_ack_byte(Context& ctx, std::uint8_t byte) {
    if (byte == SYNC_BYTE) return;
    NEW_LINE(ctx);
    PUT_INTEGER(ctx, byte, 6);
    REVERSE_PUT(ctx, " - Illegal Acknowledge");
    PUT_CHAR(ctx, BEL);
}

} // namespace

void GET_ACK(Context& ctx) {
    for (int i = 0; i < ACK_BYTES; ++i) check_ack_byte(ctx, AUX_READ(ctx));
    // Read even after illegal acknowledge bytes, which are reported but do not stop the exchange.
    ctx.INTERFACE_STATUS = AUX_READ(ctx);
}

} // namespace halvo
