// The one rule for showing text that did not come from the program itself (a system's reason
// that may echo a typed file name, what a print command said) on the H19 screen or the printer:
// nothing in it may drive the device it is shown on.
#pragma once

#include <string>
#include <string_view>

namespace halvo {

// `text` with every byte outside printable ASCII (0x20 to 0x7E) shown as '?'. The length stays.
std::string shown_text(std::string_view text);

} // namespace halvo
