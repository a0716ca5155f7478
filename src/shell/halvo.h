// The top of the program: start-up, the main menu loop and shut-down.
#pragma once

#include "context/context.h"

namespace halvo {

// Exit codes of a run.
inline constexpr int EXIT_NORMAL = 0;    // selection 0
inline constexpr int EXIT_STOPPED = 1;   // the keyboard input ended, or no answer at start-up
inline constexpr int EXIT_NO_DEVICE = 2; // "AUX" could not be opened

// Runs the program on the context's ports and returns the exit code. Start-up shows the title,
// opens "AUX" and reads all 128 events; then the menu loop runs until selection 0.
int HALVO(Context& ctx);
// Runs the dialogue of one menu selection 1..11.
void RUN_SELECTION(Context& ctx, int selection);

} // namespace halvo
