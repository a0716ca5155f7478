// Building a day set or a unit set from single answers: 0 takes everything, k adds, -k
// removes; an empty set cannot be ended.
#pragma once

#include "context/context.h"
#include "protocol/values.h"

#include <cstdint>

namespace halvo {

// The day set in the DAYS encoding, never 0.
std::uint8_t SELECT_DAYS(Context& ctx);
// The unit set, never both bytes 0.
UnitSet SELECT_UNITS(Context& ctx);

} // namespace halvo
