// The soak's outputs besides its last line: the fired log (JSON lines, in time order), the
// summary (JSON) and the month's picture (SVG: a row per day, the events that ran, the fault
// windows as bands with their heal times, divergences in red).
#pragma once

#include "soak/world.h"

#include <string>

namespace halvo::soak {

bool WRITE_FIRED_LOG(const std::string& path, const Summary& s, const Zone& zone,
                     std::string& error);
bool WRITE_SUMMARY(const std::string& path, const Summary& s, std::string& error);
bool WRITE_REPORT(const std::string& path, const Summary& s, const Zone& zone, std::string& error);

} // namespace halvo::soak
