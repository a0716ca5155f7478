// The top of the program: start-up, the main menu loop and shut-down.
#pragma once

#include "context/context.h"
#include "platform/exit_codes.h"

namespace halvo {

// Runs the program on the context's ports and returns the exit code. Start-up shows the title,
// opens "AUX" and reads all 128 events; then the menu loop runs until selection 0.
int HALVO(Context& ctx);
// Runs the dialogue of one menu selection 1..11.
void RUN_SELECTION(Context& ctx, int selection);

} // namespace halvo
