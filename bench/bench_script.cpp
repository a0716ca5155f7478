/*
 * Splits a file into keyboard lines at each newline byte, keeping empty lines and an unterminated
 * last one; if the file cannot be read, the caller's lines stay unchanged.
 */
#include "bench_script.h"

#include "support/fakes.h"

namespace halvo::bench {

bool read_script(const std::string& path, std::deque<std::string>& lines) {
    test::Bytes bytes;
    if (!test::read_disk_file(path, bytes)) return false;
    lines.clear();
    std::string line;
    for (std::uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(b);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return true;
}

} // namespace halvo::bench
