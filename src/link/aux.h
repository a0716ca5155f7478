// The lowest layer of the link to the CP-290: single bytes on the auxiliary device, the purge of
// waiting input, the sync preamble and the acknowledge with its status byte. Every exchange with
// the device is built from these, and nothing else touches the device.
//
// A device that does not answer within the platform's time limit, or a line that hangs up, ends
// the command with LINK_ERROR (platform/ports.h), caught by the menu loop.
#pragma once

#include "context/context.h"
#include "protocol/command_bytes.h"

#include <cstdint>

namespace halvo {

// Waits for the device's next byte.
std::uint8_t AUX_READ(Context& ctx, AuxWait wait = AuxWait::REPLY);
void AUX_WRITE(Context& ctx, std::uint8_t byte);
// Reads and drops bytes while the device reports input waiting.
void PURGE_AUX(Context& ctx);
// PURGE_AUX, then sixteen bytes 0xFF.
void SEND_SYNC(Context& ctx);
// Reads six acknowledge bytes, then the status byte into INTERFACE_STATUS. Every acknowledge
// byte other than 0xFF is reported on the console (a line end, the value in width 6,
// " - Illegal Acknowledge" in reverse video, BEL) and otherwise ignored.
void GET_ACK(Context& ctx);

} // namespace halvo
