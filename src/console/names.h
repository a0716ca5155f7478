// The enumerations the console reads and writes by name (days of the week and housecodes, from
// the device's encodings) and the text forms' default widths.
#pragma once

#include "protocol/values.h"

#include <cstdint>

namespace halvo {

// Default widths of the three text forms.
struct TextForm {
    std::int16_t DEFAULT_WIDTH; // characters a value is padded to; 0 writes it bare
};

} // namespace halvo
