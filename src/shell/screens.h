// The program's fixed screens: the title, and the status screen drawn before every selection.
#pragma once

#include "context/context.h"

#include <string_view>

namespace halvo {

inline constexpr std::string_view NOT_RESPONDING = "*** CP-290 Not Responding ***";

// Clears the screen and writes the two reverse-video title rows; the cursor stays behind the
// title's last character.
void SHOW_TITLE(Context& ctx);
// The title, one status exchange with the device, the status line (or the no-data report, or the
// not-responding report when the device does not answer), the menu, and the cursor at row 24,
// column 13.
void SHOW_MENU(Context& ctx);

} // namespace halvo
