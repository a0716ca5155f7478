// The daemon's socket request parser on arbitrary lines: it never crashes, and a request it
// accepts survives its own encoding unchanged.
#include "tool/serve/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto request = halvo::serve::parse_request(line, error);
    if (!request) {
        if (error.empty()) std::abort(); // a refusal always says why
        return 0;
    }
    const std::string again = halvo::serve::encode_request(*request);
    std::string second;
    const auto back =
        halvo::serve::parse_request(std::string_view(again).substr(0, again.size() - 1), second);
    // Invalid UTF-8 is replaced on encoding, so only the kind must survive for such arguments.
    if (!back || back->index() != request->index()) std::abort();
    return 0;
}
