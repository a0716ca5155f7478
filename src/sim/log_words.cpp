/*
 * Turns raw code bytes into short readable words. A power-line action is composed from its parts:
 * the unit masks are expanded to numbers, each gets the housecode letter, and the function's words
 * close the line. Function and mode values without a name still yield text carrying the number.
 * Nothing here keeps state, so calls can come in any order.
 */
#include "sim/log_words.h"

#include "sim/memory.h"

#include <cstdio>

namespace halvo::sim {

std::string hex(unsigned value) {
    // The mask keeps the text at four characters plus the terminator, so 0x1A5 prints as 0xA5.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", value & 0xFFu);
    return buffer;
}

std::string two_digits(int value) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

std::string function_words(std::uint8_t level_function) {
    const int function = level_function & 0x0F;
    switch (function) {
    case FUNCTION_ON: return "ON";
    case FUNCTION_OFF: return "OFF";
    case FUNCTION_DIM_REPORTED:
    // The high nibble is the level, so 7 there gives "DIM 7".
    case FUNCTION_DIM: return "DIM " + std::to_string(level_function >> 4);
    default: return "FUNCTION " + std::to_string(function);
    }
}

std::vector<int> selected_units(std::uint8_t units_1_8, std::uint8_t units_9_16) {
    std::vector<int> units;
    for (int u = 1; u <= 8; ++u)
        if (units_1_8 & (1u << (8 - u))) units.push_back(u);
    for (int u = 9; u <= 16; ++u)
        if (units_9_16 & (1u << (16 - u))) units.push_back(u);
    return units;
}

std::string action_words(std::uint8_t housecode, std::uint8_t units_1_8, std::uint8_t units_9_16,
                         std::uint8_t level_function) {
    const char letter = housecode_letter(housecode);
    std::string words;
    for (int unit : selected_units(units_1_8, units_9_16))
        words += letter + std::to_string(unit) + " ";
    // With no unit selected the letter stands alone, as in "A ON".
    if (words.empty()) words = std::string(1, letter) + " ";
    return words + function_words(level_function);
}

std::string housecode_words(std::uint8_t code) {
    // A code byte with low bits set matches no letter of the table; it is shown as it came.
    if (code & 0x0F) return hex(code);
    return std::string(1, housecode_letter(code));
}

std::string mode_name(std::uint8_t mode) {
    switch (mode) {
    case MODE_NORMAL: return "NORMAL";
    case MODE_SECURITY: return "SECURITY";
    case MODE_TODAY: return "TODAY";
    case MODE_TOMORROW: return "TOMORROW";
    default: return "mode " + hex(mode);
    }
}

std::string days_words(std::uint8_t days) {
    std::string words;
    for (int d = 0; d < 7; ++d) {
        // Bit d stands for day d, so 0x05 names days 0 and 2; bit 7 is ignored.
        if (!(days & (1u << d))) continue;
        if (!words.empty()) words += ' ';
        words += day_name(d);
    }
    return words.empty() ? "no day" : words;
}

} // namespace halvo::sim
