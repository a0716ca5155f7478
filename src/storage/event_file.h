// The event file: the event table on disk under a typed name with ".X10" appended. A headerless
// run of 16-bit elements, low byte first: one element 0x00FF for a vacant slot, the eight fields
// for a defined one, slots 0 to 127 in order.
#pragma once

#include "shell/context.h"

#include <memory>

namespace halvo {

// Asks for a file name until one creates (create = true) or opens; the name typed goes into
// FILE_NAME / FILE_NAME_LENGTH.
void GET_FILENAME(Context& ctx, bool create, std::unique_ptr<EventFileOut>& out,
                  std::unique_ptr<EventFileIn>& in);
// Menu 9.
void SAVE_EVENTS(Context& ctx);
// Menu 10.
void RESTORE_EVENTS(Context& ctx);

} // namespace halvo
