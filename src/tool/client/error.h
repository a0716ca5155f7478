// The one error of the companion tools: a command that cannot go on, with the exit code the
// process ends with and the message for standard error (without the program's name).
#pragma once

#include <stdexcept>
#include <string>

namespace halvo::tool {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_DEVICE = 1;  // the interface did not answer, or reported a failure
inline constexpr int EXIT_USAGE = 2;   // bad usage or input, or an output that cannot be written
inline constexpr int EXIT_DIFFERS = 3; // schedule diff, setclock --check: the interface differs
inline constexpr int EXIT_BUSY = 75;   // another program held the line too long

struct ToolError : std::runtime_error {
    ToolError(int exit_code, const std::string& message)
        : std::runtime_error(message), code(exit_code) {}
    int code;
};

// Bad usage or input: exit 2.
inline ToolError USAGE_ERROR(const std::string& message) {
    return {EXIT_USAGE, message};
}

} // namespace halvo::tool
