// The enumerations the console reads and writes by name: days of the week and housecodes.
#pragma once

#include <cstdint>

namespace halvo {

// Days in the order of the clock's day bits: MON is bit 0, SUN bit 6.
enum DAY : std::uint8_t { MON, TUE, WED, THU, FRI, SAT, SUN };

// Housecode letters in alphabetical order, A at position 0.
enum HOUSECODE : std::uint8_t { A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P };

// Default widths of the three text forms.
struct TextForm {
    std::int16_t DEFAULT_WIDTH; // characters a value is padded to; 0 writes it bare
};

} // namespace halvo
