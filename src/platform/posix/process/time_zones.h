// Time zones other than the process's own, as a TZ value names them, worked out without
// touching the environment: the daemon reckons each client's local time in the client's zone
// while its own TZ stays as it started (setting TZ for every request grew the process by a copy
// of each value, and the C library keeps one zone at a time).
//
// A value is read as the C library reads TZ: a leading ':' dropped; empty, UTC; a zone file (a
// name under $TZDIR, else /usr/share/zoneinfo, or an absolute path into that folder or
// /etc/localtime) when there is one, with its transitions and its rule for the years after
// them; else POSIX rules ("CET-1CEST,M3.5.0,M10.5.0/3", "IST-5:30"); anything else is UTC. A
// name that climbs out of the zone folder ("..") or names another file is never opened, and a
// zone file is read only when it is a regular file.
//
// The zones worked out are kept, at most MOST_CACHED_ZONES of them, the least recently used
// forgotten first; a zone file is looked at (stat) at each use and read again once it changed,
// so a new /etc/localtime is noticed. The cache has one lock, held through each conversion.
#pragma once

#include <cstddef>
#include <string>

namespace halvo::posix {

inline constexpr std::size_t MOST_CACHED_ZONES = 32;

struct ZoneInstant {
    long long local_seconds; // the local time at the instant, as seconds since 1970-01-01 00:00
    int utc_offset_seconds;  // how far local time is ahead of UTC then
};
// The local time in the zone `tz` (a TZ value) at `unix_seconds`.
ZoneInstant ZONE_TIME(const std::string& tz, long long unix_seconds);
// The local time in the system's zone (/etc/localtime, UTC without it), as for a TZ left unset.
ZoneInstant SYSTEM_ZONE_TIME(long long unix_seconds);

// How many zones the cache holds now (at most MOST_CACHED_ZONES).
std::size_t CACHED_ZONES();

} // namespace halvo::posix
