// What the simulated CP-290's files share of its inner reckoning: line time in thirds of a
// millisecond, and the mixer its seeded choices (SECURITY minutes, noise bytes) are drawn with.
#pragma once

#include <cstdint>

namespace halvo::sim {

inline constexpr std::int64_t THIRDS = 3; // line time is kept in thirds of a millisecond

// A 64-bit mixer (splitmix64's finaliser): the same seed, the same draws.
inline std::uint64_t MIX(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace halvo::sim
