// What the fuzz targets share beside the test kit's fakes (support/fakes.h): FUZZ_CHECK, which
// stops the run with a message that the fuzzer records as a crash together with the input that
// caused it, and the split of the fuzzer's bytes into keyboard lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace halvo::fuzz {

[[noreturn]] void fail(const char* file, int line, const std::string& what);

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) ::halvo::fuzz::fail(__FILE__, __LINE__, (what));                         \
    } while (0)

// Splits the fuzzer's bytes into keyboard lines at each LF; the piece after the last LF is a
// line too.
std::deque<std::string> split_lines(const std::uint8_t* data, std::size_t size);

} // namespace halvo::fuzz
