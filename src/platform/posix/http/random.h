// The system's cryptographic random generator (getrandom), for the page's session cookies and
// tokens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvo::posix {

// Fills `bytes`; throws std::runtime_error when the system has none to give.
void RANDOM_BYTES(std::uint8_t* bytes, std::size_t count);

} // namespace halvo::posix
