// Housecodes between the program's HOUSECODE_LETTER and the HOUSECODE_CODE of LINK_VALUES, over
// the device's code table (protocol/values.h).
#pragma once

#include "context/context.h"
#include "protocol/values.h"

namespace halvo {

// HOUSECODE_LETTER into HOUSECODE_CODE of LINK_VALUES.
void ENCODE_HOUSECODE(Context& ctx);
// HOUSECODE_CODE of LINK_VALUES into HOUSECODE_LETTER; unchanged when the byte is in no row.
void DECODE_HOUSECODE(Context& ctx);

} // namespace halvo
