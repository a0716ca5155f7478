// Small helpers for tests that write out frames byte by byte: the bytes of a frame, one unit as a
// set, and frames joined with +.
#pragma once

#include "protocol/values.h"

#include <cstdint>
#include <vector>

namespace halvo::test {

using Bytes = std::vector<std::uint8_t>;

inline UnitSet unit(int u) {
    UnitSet set;
    set.add(u);
    return set;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace halvo::test
