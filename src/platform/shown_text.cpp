#include "platform/shown_text.h"

namespace halvo {

std::string shown_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        // Past 0x7E: DEL, and bytes that an 8-bit terminal or printer takes as controls.
        if (byte < 0x20 || byte > 0x7E) c = '?';
    }
    return out;
}

} // namespace halvo
