// The keyboard script of an in-process benchmark run, read from a file. The run's ports are the
// test kit's fakes (support/fakes.h): a console that only counts, a counting pass-through to the
// simulated CP-290, event files kept in memory.
#pragma once

#include <deque>
#include <string>

namespace halvo::bench {

// Reads a script: one keyboard line per line of the file, its line end dropped. False when the
// file cannot be opened or read.
bool read_script(const std::string& path, std::deque<std::string>& lines);

} // namespace halvo::bench
