// The H19 terminal's escape sequences: the only way the program controls the screen. Each
// procedure writes its bytes to the current output and adds no line end.
#pragma once

#include "context/context.h"

#include <cstdint>
#include <string_view>

namespace halvo {

inline constexpr char ESC = 0x1B;
inline constexpr char BEL = 0x07;

void CLEAR_SCREEN(Context& ctx);                       // ESC E
void REVERSE_PUT(Context& ctx, std::string_view text); // ESC p, text, ESC q
void SAVE_CURSOR(Context& ctx);                        // ESC j
void RESTORE_CURSOR(Context& ctx);                     // ESC k
void ENABLE_STATUS_LINE(Context& ctx);                 // ESC x 1
void DISABLE_STATUS_LINE(Context& ctx);                // ESC y 1
// ESC Y, ROW + 31, COLUMN + 31; rows and columns count from 1.
void GOTO_XY(Context& ctx, std::int16_t row, std::int16_t column);

} // namespace halvo
