// The daemon's log lines and their priorities. A line that is a warning or an error starts with
// sd-daemon's mark for it (LOG_WARNING + "line down: ..."); every other line is information.
// Where standard error is the journal each line goes with its mark ("<6>" added to the rest),
// so journalctl -p warning shows the ones that matter; anywhere else the marks are left off.
#pragma once

#include <string>
#include <string_view>

namespace halvo::serve {

inline constexpr std::string_view LOG_ERROR = "<3>";
inline constexpr std::string_view LOG_WARNING = "<4>";
inline constexpr std::string_view LOG_INFO = "<6>";

// `line` as it is written: with its mark (the journal) or without it.
std::string LOG_LINE(std::string_view line, bool journal);

} // namespace halvo::serve
