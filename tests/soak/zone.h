// A time zone for the soak's virtual host, read from the system's zoneinfo file (TZif, its 64-bit
// part): the offset from UTC at an instant, and the instant of a local wall time. The soak reads
// it itself, so the daemon's offsets and the soak's own check of local time share no code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvo::soak {

class Zone {
  public:
    // `name` as "Europe/Berlin" (under $TZDIR or /usr/share/zoneinfo). False with the reason.
    bool load(const std::string& name, std::string& error);
    const std::string& name() const { return name_; }
    // Minutes east of UTC at `unix`.
    int offset_minutes(std::int64_t unix) const;
    // The first instant whose local time is `local` (seconds since 1970 as if UTC); a local time
    // in a skipped hour gives the instant just after the gap.
    std::int64_t unix_of_local(std::int64_t local) const;
    // The instants after `from` and up to `to` at which the offset changes.
    std::vector<std::int64_t> changes(std::int64_t from, std::int64_t to) const;

  private:
    std::string name_;
    std::vector<std::int64_t> at_;  // transitions
    std::vector<int> offset_after_; // minutes, from each transition on
    int initial_ = 0;
};

} // namespace halvo::soak
