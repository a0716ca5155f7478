/*
 * Turns a TZif file into two parallel lists, the transition instants and the offset in minutes
 * from each one on, and answers every question from them. load must succeed first. A lookup by
 * instant is a binary search, and the way back from local time guesses an instant and checks it
 * against that same search, so both directions agree.
 */
#include "soak/zone.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace halvo::soak {
namespace {

// Big-endian, as TZif stores its numbers. Four-byte values are sign-extended, since offsets west
// of UTC are negative.
std::int64_t be(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
}

} // namespace

bool Zone::load(const std::string& name, std::string& error) {
    if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') {
        error = "time zone '" + name + "': not a zone name";
        return false;
    }
    const char* dir = std::getenv("TZDIR");
    const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "time zone '" + name + "': cannot read " + path;
        return false;
    }
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    const auto bad = [&] {
        error = "time zone '" + name + "': " + path + " is no TZif file with 64-bit data";
        return false;
    };
    // Header: magic, version, 15 reserved, six counts.
    const auto counts = [&](std::size_t at, std::int64_t c[6]) {
        if (b.size() < at + 44 || b[at] != 'T' || b[at + 1] != 'Z' || b[at + 2] != 'i' ||
            b[at + 3] != 'f')
            return false;
        for (int i = 0; i < 6; ++i) c[i] = be(&b[at + 20 + 4 * i], 4);
        return true;
    };
    std::int64_t c[6]; // isutcnt isstdcnt leapcnt timecnt typecnt charcnt
    // Version 1 files have no 64-bit part. The count check runs first, so b[4] is read only when a
    // whole header is there.
    if (!counts(0, c) || b[4] < '2') return bad();
    // Skips the 32-bit block: each transition takes 4 bytes of time and 1 of type index, each type
    // 6, each leap second 8. The second header follows it directly.
    const std::size_t v1 = 44 + c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
    if (!counts(v1, c)) return bad();
    const std::size_t times = v1 + 44;
    const std::size_t idx = times + c[3] * 8;
    const std::size_t types = idx + c[3];
    // Covers the times, indexes and types read below; with no type at all there would be no
    // initial offset.
    if (b.size() < types + c[4] * 6 || c[4] == 0) return bad();
    const auto utoff = [&](std::size_t t) {
        return static_cast<int>(be(&b[types + t * 6], 4) / 60);
    };
    at_.clear();
    offset_after_.clear();
    initial_ = utoff(0);
    for (std::int64_t i = 0; i < c[3]; ++i) {
        const std::size_t t = b[idx + i];
        if (t >= static_cast<std::size_t>(c[4])) return bad();
        at_.push_back(be(&b[times + i * 8], 8));
        offset_after_.push_back(utoff(t));
    }
    name_ = name;
    return true;
}

int Zone::offset_minutes(std::int64_t unix) const {
    // An instant equal to a transition already has the new offset, because upper_bound steps past
    // it.
    const auto it = std::upper_bound(at_.begin(), at_.end(), unix);
    if (it == at_.begin()) return initial_;
    return offset_after_[static_cast<std::size_t>(it - at_.begin() - 1)];
}

std::int64_t Zone::unix_of_local(std::int64_t local) const {
    // Try each offset in force near the time; the earliest instant that reads as `local` wins.
    std::optional<std::int64_t> best;
    for (int pass = 0; pass < 2; ++pass) {
        for (int d = -1; d <= 1; ++d) {
            // Berlin, 2027-10-31 02:30 comes twice: the day before gives +120 and 00:30 UTC, the
            // day after +60 and 01:30 UTC. Both read back as 02:30, and the smaller is kept.
            const std::int64_t guess = local - 60LL * offset_minutes(local + d * 86400);
            if (guess + 60LL * offset_minutes(guess) == local && (!best || guess < *best))
                best = guess;
        }
    }
    if (best) return *best;
    // In a gap: the instant of the change that skipped it.
    for (const std::int64_t t : changes(local - 2 * 86400, local + 2 * 86400)) {
        // Berlin, 2027-03-28: the change at 01:00 UTC moves local time from 02:00 to 03:00, so
        // 02:30 falls between and gives 01:00 UTC.
        const std::int64_t before = t + 60LL * offset_minutes(t - 1);
        const std::int64_t after = t + 60LL * offset_minutes(t);
        if (local >= before && local < after) return t;
    }
    return local - 60LL * offset_minutes(local);
}

std::vector<std::int64_t> Zone::changes(std::int64_t from, std::int64_t to) const {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < at_.size(); ++i) {
        const int before = i == 0 ? initial_ : offset_after_[i - 1];
        // Transitions that leave the offset alone are dropped. With `from` excluded and `to`
        // included, adjoining ranges report a change once.
        if (at_[i] > from && at_[i] <= to && before != offset_after_[i]) out.push_back(at_[i]);
    }
    return out;
}

} // namespace halvo::soak
