// The commands that concern the device as a whole: its status (command 4), its base housecode
// (command 0), erasing every event, and the dialogues that set the clock and the base housecode.
#pragma once

#include "context/context.h"

namespace halvo {

// Command 4: fills MINUTE, HOUR, DAYS, HOUSECODE_CODE, CHECKSUM and INTERFACE_STATUS, and
// decodes CLOCK_DAY (only from a single day bit) and HOUSECODE_LETTER.
void REQUEST_STATUS(Context& ctx);
// Command 0 with HOUSECODE_CODE; the status is left in INTERFACE_STATUS for the caller.
void SET_BASE_HOUSECODE(Context& ctx);
// Erases every event in the device by changing its base housecode to another and back, then
// marks every slot vacant and EVENTS_USED 0. Writes nothing to the console itself.
void ERASE_ALL(Context& ctx);
// Menu 1: day, hours and minutes, then command 2.
void SET_CLOCK(Context& ctx);
// Menu 2: warning, confirmation, the new base housecode, command 0 (a zero status reported as
// "*** Interface STATUS: 0 ***" in reverse video with BEL), an empty table.
void SET_HOUSECODE(Context& ctx);

} // namespace halvo
