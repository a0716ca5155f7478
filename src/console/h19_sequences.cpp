/*
 * Builds the terminal's control sequences as byte strings and hands each to the current output in
 * one put. Nothing is flushed here, so a caller that must show the effect at once flushes the
 * console itself.
 */
#include "console/h19_sequences.h"

#include <string>

namespace halvo {

namespace {

void put_escape(Context& ctx, std::string_view rest) {
    std::string bytes(1, ESC);
    bytes.append(rest);
    ctx.CURRENT_OUTPUT->put(bytes);
}

} // namespace

void CLEAR_SCREEN(Context& ctx) {
    put_escape(ctx, "E");
}

void REVERSE_PUT(Context& ctx, std::string_view text) {
    std::string bytes{ESC, 'p'};
    bytes.append(text);
    bytes += ESC;
    bytes += 'q';
    ctx.CURRENT_OUTPUT->put(bytes);
}

void SAVE_CURSOR(Context& ctx) {
    put_escape(ctx, "j");
}
void RESTORE_CURSOR(Context& ctx) {
    put_escape(ctx, "k");
}
void ENABLE_STATUS_LINE(Context& ctx) {
    put_escape(ctx, "x1");
}
void DISABLE_STATUS_LINE(Context& ctx) {
    put_escape(ctx, "y1");
}

// Row 25, column 30 gives bytes 56 and 61, sent as '8' and '='.
void GOTO_XY(Context& ctx, std::int16_t row, std::int16_t column) {
    // The H19 takes each coordinate as its 1-based number plus 31.
    std::string bytes{ESC, 'Y', static_cast<char>(row + 31), static_cast<char>(column + 31)};
    ctx.CURRENT_OUTPUT->put(bytes);
}

} // namespace halvo
