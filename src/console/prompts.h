// The prompts through which every number, housecode letter and pause is read. They report bad
// input themselves and ask again; no input error leaves them.
#pragma once

#include "context/context.h"

#include <cstdint>
#include <string_view>

namespace halvo {

inline constexpr std::string_view CONFIRM_PROMPT = "Enter 1 to Continue, 2 to Abort:  >";

// Writes PROMPT in reverse video where the cursor stands and reads a number within LOW..HIGH.
// Bad input gets "*** Invalid Input ***" on the status line for 3.0 seconds, then the prompt
// again on the next line.
std::int16_t GET_INTEGER(Context& ctx, std::string_view prompt, std::int16_t low,
                         std::int16_t high);
// A line end, "Enter Housecode (A-P):  >" and a housecode letter into HOUSECODE_LETTER; the
// rest of the line stays in the input.
void GET_HOUSECODE(Context& ctx);
// Two line ends, "...Type <RETURN> to Continue..." and one line read into a two-character
// buffer.
void WAIT_FOR_RETURN(Context& ctx);
// Reads a housecode letter after `prompt`, as GET_HOUSECODE does (the base-housecode entry uses
// its own prompt).
void READ_HOUSECODE(Context& ctx, std::string_view prompt);
// Opens a dialogue: clears the screen, then an empty line and the title as a line of its own.
void SHOW_DIALOGUE_TITLE(Context& ctx, std::string_view title);
// Writes a warning report: a line end, `text` in reverse video and BEL. For faults of the
// platform (a printer or file that failed, a device that does not answer).
void REPORT_FAULT(Context& ctx, std::string_view text);

} // namespace halvo
