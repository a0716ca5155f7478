#include "tool/serve/log_priority.h"

namespace halvo::serve {

namespace {

// The length of an sd-daemon mark at the start of `line` ("<0>" to "<7>"), or 0.
std::size_t mark_length(std::string_view line) {
    return line.size() >= 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' && line[2] == '>'
               ? 3
               : 0;
}

} // namespace

std::string LOG_LINE(std::string_view line, bool journal) {
    const std::size_t mark = mark_length(line);
    if (!journal) return std::string(line.substr(mark));
    if (mark > 0) return std::string(line);
    return std::string(LOG_INFO) + std::string(line);
}

} // namespace halvo::serve
