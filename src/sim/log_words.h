// The words the simulated device's log uses for what it sees: bytes as 0x1F, functions, the
// units a power-line command addresses, housecodes, modes and days. Kept apart from the host's
// event text on purpose: the simulator's log is an independent account of the frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::sim {

std::string hex(unsigned value);
std::string two_digits(int value);
// "ON", "OFF", "DIM 7", or "FUNCTION 12" for a code lamps and appliances ignore.
std::string function_words(std::uint8_t level_function);
// Units 1 to 16 of the two bitmaps, in ascending order.
std::vector<int> selected_units(std::uint8_t units_1_8, std::uint8_t units_9_16);
// "A1 A3 A10 ON": the units a power-line command addresses and what it does to them.
std::string action_words(std::uint8_t housecode, std::uint8_t units_1_8, std::uint8_t units_9_16,
                         std::uint8_t level_function);
// A housecode's letter, or the byte as it came when it matches no letter.
std::string housecode_words(std::uint8_t code);
std::string mode_name(std::uint8_t mode);
std::string days_words(std::uint8_t days);

} // namespace halvo::sim
