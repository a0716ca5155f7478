/*
 * A failed check prints its place and message, then aborts so the process dies at once; typed text
 * splits into at least one line, even when there are no bytes.
 */
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace halvo::fuzz {

void fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "\n*** fuzz check failed at %s:%d: %s\n", file, line, what.c_str());
    std::abort();
}

std::deque<std::string> split_lines(const std::uint8_t* data, std::size_t size) {
    std::deque<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(std::move(line));
            // A moved-from string has unspecified content, so it is emptied before reuse.
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

} // namespace halvo::fuzz
