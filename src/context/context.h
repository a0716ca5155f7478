// The program-wide context: every value the program keeps for the whole run. One exists per
// run (one per test); every procedure takes it by reference.
#pragma once

#include "context/link_values.h"
#include "platform/ports.h"
#include "protocol/event.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvo {

inline constexpr int FILE_NAME_SIZE = 40;

// Default widths of the three text forms.
struct TextForm {
    std::int16_t DEFAULT_WIDTH; // characters a value is padded to; 0 writes it bare
};

// What the keyboard readers have taken from the current line and what is left of it.
struct KeyboardInput {
    std::string LINE;     // the current line with its LF; CR bytes already dropped
    std::size_t POSITION; // index of the next unread character in LINE
    bool ENDED;           // the end of input was met; every further read meets it again
};

struct Context {
    Ports PORTS;                // the console, keyboard, device, printer, files and wait
    TextOutput* CURRENT_OUTPUT; // the console, or the printer during a print run
    KeyboardInput INPUT;        // the keyboard's unread characters

    TextForm INT_IO{6};       // integers: width 6, base 10
    TextForm DAY_IO{0};       // days: bare name, upper case
    TextForm HOUSECODE_IO{0}; // housecodes: bare letter

    EventTable EVENT_TABLE;         // the device's 128 event places, as last read or sent
    std::int16_t EVENTS_USED;       // slots whose MODE is not 0xFF, 0 to 128
    LinkValues LINK_VALUES;         // the byte fields of the current command
    std::uint8_t INTERFACE_STATUS;  // status byte of the last acknowledge; 0 = no data
    bool AUX_FILE;                  // the device "AUX" is open
    bool TABLE_STALE;               // the table may differ from the device: upload it anew
    DAY CLOCK_DAY;                  // the device's day as last decoded
    HOUSECODE HOUSECODE_LETTER;     // last letter typed or decoded
    char FILE_NAME[FILE_NAME_SIZE]; // the last file name typed, without ".X10"
    std::int16_t FILE_NAME_LENGTH;  // characters of FILE_NAME in use, 0 to 40
};

// A context ready for start-up: the text forms at their defaults, the device not open,
// TABLE_STALE FALSE, the table vacant, CLOCK_DAY Monday and HOUSECODE_LETTER A until the device
// reports its own.
Context MAKE_CONTEXT(const Ports& ports);
// Every slot vacant (MODE alone written) and EVENTS_USED 0: the table of a device whose events
// were erased.
void VACATE_ALL(Context& ctx);

} // namespace halvo
