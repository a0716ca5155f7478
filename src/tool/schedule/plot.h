// The week as one self-contained SVG: Monday to Sunday across, hours 0 to 24 down, every event a
// mark at its time on each of its days, labelled with its units (or alias) and function. The
// function shows as colour and shape (on a green circle, off a red square, dim an amber triangle
// with its level); a security event carries a band over its hour, where the interface varies its
// minute; a sun-relative event says which. Marks at one time on one day stack downwards, each
// tied by a line to its time. Every mark is a <g class="event"> with data-slot, data-day and
// data-minutes, so a reader (or a test) finds them. Pure.
#pragma once

#include "tool/schedule/resolve.h"

#include <string>
#include <vector>

namespace halvo::schedule {

std::string PLOT_WEEK(const std::vector<Resolved>& events, std::string_view title);

} // namespace halvo::schedule
