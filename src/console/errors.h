// The console's exceptions.
#pragma once

#include <stdexcept>

namespace halvo {

// The typed text is not a number, not a housecode, or a number outside -32768 to 32767.
// Raised by the readers; caught by the prompts, which report it and ask again.
struct DATA_ERROR : std::runtime_error {
    DATA_ERROR() : std::runtime_error("invalid input") {}
};

// A number read by GET_INTEGER lies outside the prompt's bounds. Never leaves GET_INTEGER.
struct RANGE_ERROR : std::runtime_error {
    RANGE_ERROR() : std::runtime_error("number out of bounds") {}
};

// The keyboard's input is over (0x1A, Ctrl-D, a closed pipe). Caught by HALVO alone, which
// stops the program in order.
struct END_ERROR : std::runtime_error {
    END_ERROR() : std::runtime_error("end of keyboard input") {}
};

} // namespace halvo
