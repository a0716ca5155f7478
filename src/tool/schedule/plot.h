// The week as one self-contained SVG: Monday to Sunday across, hours 0 to 24 down, every event a
// mark at its time on each of its days, labelled with its time, its units (or alias) and its
// function. The function shows as colour and shape (on a green circle, off a red square, dim an
// amber triangle with its level); a today/tomorrow event, which runs once, has a hollow mark; a
// security event carries a band over its hour, where the interface varies its minute; a
// sun-relative event says which.
//
// Every label stands level with its time, inside its day and the picture, clear of every other
// text. Events close together stack below one another, each tied by a line to its time; where
// they are too many for that, one label sums up a run of them ("26 events, 00:01-00:26") beside a
// tick at each one's time. A name too long for its day is shortened; the time and the function
// always show. Every event on each of its days is a <g class="event"> with data-slot, data-day and
// data-minutes, so a reader (or a test) finds them. Pure.
#pragma once

#include "tool/schedule/resolve.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::schedule {

// Where the week's grid stands in the picture's own units, for a reader that places things on
// it (the page's editor, which moves an event by dragging it): Monday 00:00 at (left, top), a
// day `column` wide, an hour `hour` high.
struct PlotGrid {
    int left, top, column, hour;
};
inline constexpr PlotGrid PLOT_GRID{56, 64, 230, 32};

// `date`: the day the events were resolved for (sun times, today and tomorrow), named in the
// legend where the picture depends on it.
std::string PLOT_WEEK(const std::vector<Resolved>& events, std::string_view title,
                      std::chrono::year_month_day date);

// The picture's estimate of the room a line of text takes, by which it lays out every text (a
// reader checking the layout uses the same): each character's advance a number of font sizes by
// its kind, as wide as the common sans-serif faces' (DejaVu Sans, Liberation Sans) or wider: narrow
// ones (space, punctuation, i j l f t r I) TEXT_NARROW_EM, other capitals TEXT_CAPITAL_EM, m, w
// and any character beyond ASCII TEXT_WIDE_EM, the rest TEXT_EM; bold TEXT_BOLD times that. The box
// runs from TEXT_ASCENT font sizes above the baseline to TEXT_DESCENT below it. Characters are
// UTF-8 code points.
inline constexpr double TEXT_NARROW_EM = 0.40;
inline constexpr double TEXT_EM = 0.64;
inline constexpr double TEXT_CAPITAL_EM = 0.8;
inline constexpr double TEXT_WIDE_EM = 1.0;
inline constexpr double TEXT_BOLD = 1.1;
inline constexpr double TEXT_ASCENT = 0.93;
inline constexpr double TEXT_DESCENT = 0.24;
std::size_t TEXT_CHARACTERS(std::string_view utf8);
double TEXT_WIDTH(std::string_view utf8, double font_size, bool bold = false);

} // namespace halvo::schedule
