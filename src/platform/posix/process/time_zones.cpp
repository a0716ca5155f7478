/*
 * Tells what a local clock shows at a Unix time under a given TZ value. The cache finds the value
 * by its exact text; for a new one, resolve tries a compiled zone file first and a POSIX rule
 * string second, and a value that is neither counts as UTC, not as an error. The resulting Zone
 * picks its offset from the file's transitions, or from the rule for times after them. One mutex
 * covers the whole lookup, file reading included.
 */
#include "platform/posix/process/time_zones.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace halvo::posix {

namespace {

constexpr long long DAY_SECONDS = 86'400;

// Plain division rounds towards zero, which would put the last second of 1969 into 1970: -1 /
// 86400 is 0, and the correction makes it -1.
long long floor_div(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// POSIX rules: the standard offset, and the daylight offset with the dates it starts and ends.
struct Rule {
    struct Date {
        char kind = 'M'; // 'J': day 1..365 without Feb 29; 'n': day 0..365; 'M': month.week.day
        int month = 0, week = 0, day = 0;
    };
    int std_offset = 0; // seconds ahead of UTC (POSIX writes them the other way round)
    bool daylight = false;
    int dst_offset = 0;
    Date start, end;
    // 02:00 stands when the rule gives no time, because time() then leaves the field alone.
    int start_time = 7200, end_time = 7200; // local seconds into the day
};

// Each part takes what it has read off the front of s_, and a false anywhere means the text is not
// a rule, with the Rule possibly half filled. "CET-1CEST,M3.5.0,M10.5.0/3" gives a standard offset
// of 3600, a daylight offset of 7200, a start at 02:00 on March's last Sunday and an end at 03:00
// on October's.
class RuleReader {
  public:
    explicit RuleReader(std::string_view s) : s_(s) {}

    bool read(Rule& r) {
        int west = 0;
        if (!name() || !offset(west, 24)) return false;
        r.std_offset = -west;
        if (s_.empty()) return true;
        if (!name()) return false;
        r.daylight = true;
        r.dst_offset = r.std_offset + 3600;
        // The daylight offset is optional. A comma here begins the dates and must not be read as a
        // number.
        if (!s_.empty() && (digit() || s_.front() == '+' || s_.front() == '-')) {
            if (!offset(west, 24)) return false;
            r.dst_offset = -west;
        }
        if (s_.empty()) { // no dates: the United States' rules, as the C library takes them
            r.start = {'M', 3, 2, 0};
            r.end = {'M', 11, 1, 0};
            return true;
        }
        // The text must be used up at the end, so a rule with anything trailing is refused.
        return take(',') && date(r.start) && time(r.start_time) && take(',') && date(r.end) &&
               time(r.end_time) && s_.empty();
    }

  private:
    bool digit() const { return !s_.empty() && s_.front() >= '0' && s_.front() <= '9'; }
    bool take(char c) {
        if (s_.empty() || s_.front() != c) return false;
        s_.remove_prefix(1);
        return true;
    }
    bool number(int& n, int most) {
        if (!digit()) return false;
        n = 0;
        while (digit()) {
            n = n * 10 + (s_.front() - '0');
            // Checked after each digit, so a long run of digits is refused before n can overflow.
            if (n > most) return false;
            s_.remove_prefix(1);
        }
        return true;
    }
    bool name() {
        if (take('<')) {
            // The opening bracket is already gone, so `end` is the length of the name: 3 for
            // "<+03>-3", the shortest accepted.
            const auto end = s_.find('>');
            if (end == std::string_view::npos || end < 3) return false;
            s_.remove_prefix(end + 1);
            return true;
        }
        std::size_t n = 0;
        while (n < s_.size() && ((s_[n] >= 'A' && s_[n] <= 'Z') || (s_[n] >= 'a' && s_[n] <= 'z')))
            ++n;
        if (n < 3) return false;
        s_.remove_prefix(n);
        return true;
    }
    // [+-]hh[:mm[:ss]], hours at most `hours`.
    bool offset(int& seconds, int hours) {
        const bool negative = take('-');
        if (!negative) take('+');
        int h = 0, m = 0, sec = 0;
        if (!number(h, hours)) return false;
        // Minutes and seconds may be missing, but a colon must be followed by a number: "5:30"
        // gives 19800, "5:" fails.
        if (take(':') && (!number(m, 59) || (take(':') && !number(sec, 59)))) return false;
        seconds = (negative ? -1 : 1) * (h * 3600 + m * 60 + sec);
        return true;
    }
    bool date(Rule::Date& d) {
        if (take('J')) {
            d.kind = 'J';
            return number(d.day, 365) && d.day >= 1;
        }
        if (take('M')) {
            d.kind = 'M';
            return number(d.month, 12) && d.month >= 1 && take('.') && number(d.week, 5) &&
                   d.week >= 1 && take('.') && number(d.day, 6);
        }
        d.kind = 'n';
        return number(d.day, 365);
    }
    // The time may be negative or exceed 24 hours, which moves the change to another day: "/-1" is
    // 23:00 on the day before.
    bool time(int& seconds) { return !take('/') || offset(seconds, 167); }

    std::string_view s_;
};

bool leap(int year) {
    return std::chrono::year(year).is_leap();
}

// The first day (days since 1970) of the rule's date in `year`.
long long day_of(const Rule::Date& d, int year) {
    using namespace std::chrono;
    const long long jan1 =
        sys_days(std::chrono::year(year) / January / 1).time_since_epoch().count();
    if (d.kind == 'n') return jan1 + d.day;
    // J60 is 1 March in every year. In a leap year 29 February comes before it, hence the extra
    // day.
    if (d.kind == 'J') return jan1 + d.day - 1 + (leap(year) && d.day >= 60 ? 1 : 0);
    const year_month ym = std::chrono::year(year) / month(static_cast<unsigned>(d.month));
    const sys_days first = sys_days(ym / 1);
    const unsigned first_weekday = weekday(first).c_encoding(); // 0 Sunday
    // The first such weekday of the month, then whole weeks on. For M3.2.0 in 2024, 1 March is a
    // Friday (5), so 1 + 2 + 7 gives 10 March.
    long long day = 1 + (static_cast<unsigned>(d.day) + 7 - first_weekday) % 7 + (d.week - 1) * 7;
    // Week 5 means the last one, so a day past the month's end steps back by weeks: M10.5.0 in
    // 2024 comes to 34 and ends as 27 October.
    const long long days_in_month = static_cast<unsigned>(year_month_day_last(ym / last).day());
    while (day > days_in_month) day -= 7;
    return first.time_since_epoch().count() + day - 1;
}

int rule_offset(const Rule& r, long long t) {
    if (!r.daylight) return r.std_offset;
    using namespace std::chrono;
    const long long local_days = floor_div(t + r.std_offset, DAY_SECONDS);
    const int year = static_cast<int>(year_month_day(sys_days(days(local_days))).year());
    // Each change is written in the local time in force just before it, so the start subtracts the
    // standard offset and the end the daylight one. With offsets 3600 and 7200, a start at 02:00
    // and an end at 03:00 both fall at 01:00 UTC.
    const long long start = day_of(r.start, year) * DAY_SECONDS + r.start_time - r.std_offset;
    const long long end = day_of(r.end, year) * DAY_SECONDS + r.end_time - r.dst_offset;
    // Where the start comes later in the year than the end, as in the southern hemisphere,
    // daylight time runs across New Year and only the stretch from end to start is standard.
    const bool in_daylight = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    return in_daylight ? r.dst_offset : r.std_offset;
}

// A zone file's transitions, with the rule for the time after them, or a rule alone.
struct Zone {
    // Parallel to `offsets`, index for index. offset_at searches it by halves and so needs it in
    // ascending order.
    std::vector<long long> times;
    std::vector<int> offsets; // of each transition's type
    int before = 0;           // before the first transition: the first type's
    std::optional<Rule> rule; // after the last (a zone file's footer), or all the time
    // The file it was read from, as it was: a change has it read again.
    std::string file;
    dev_t dev = 0;
    ino_t ino = 0;
    long long mtime_ns = 0;
    off_t size = 0;

    int offset_at(long long t) const {
        if (rule && (times.empty() || t >= times.back())) return rule_offset(*rule, t);
        if (times.empty() || t < times.front()) return before;
        // The first transition later than t; the one before it is in force. The test above ensures
        // that there is one, so the index cannot go below 0.
        const auto next = std::upper_bound(times.begin(), times.end(), t);
        return offsets[static_cast<std::size_t>(next - times.begin()) - 1];
    }
};

std::uint64_t be(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    // Without the unsigned cast, a byte of 0x80 or more would be sign-extended and spoil the bytes
    // above it. The caller checks that the range lies within `b`.
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// RFC 8536: version 1's 32-bit data, or version 2's 64-bit data and its footer.
bool read_tzif(const std::string& b, Zone& z) {
    const auto header = [&b](std::size_t at, std::uint64_t(&counts)[6]) {
        if (b.size() < at + 44 || b.compare(at, 4, "TZif") != 0) return false;
        for (int i = 0; i < 6; ++i) counts[i] = be(b, at + 20 + 4 * i, 4);
        return true;
    };
    std::uint64_t c[6]; // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    if (!header(0, c)) return false;
    const auto data_size = [&c](int time_bytes) {
        // Sizes in bytes of the block's parts: times, one type index per transition, six per type,
        // names, leap seconds and two sets of flags. The counts have 32 bits each, so this 64-bit
        // sum cannot wrap.
        return c[3] * time_bytes + c[3] + c[4] * 6 + c[5] + c[2] * (time_bytes + 4) + c[1] + c[0];
    };
    std::size_t at = 44;
    int time_bytes = 4;
    // From version 2 on, the 32-bit block is skipped and a second header follows. Reading it
    // replaces the counts in `c`, so data_size describes the 64-bit block from then on.
    if (b[4] >= '2') {
        at += data_size(4);
        if (!header(at, c)) return false;
        at += 44;
        time_bytes = 8;
    }
    const std::uint64_t times = c[3], types = c[4];
    // This covers every read from the block below and comes before the vector is sized from
    // `types`. At least one type is needed for `before`.
    if (types == 0 || b.size() < at + data_size(time_bytes)) return false;
    const std::size_t type_of = at + times * time_bytes, infos = type_of + times;
    std::vector<int> type_offset(types);
    for (std::uint64_t i = 0; i < types; ++i)
        type_offset[i] = static_cast<std::int32_t>(be(b, infos + i * 6, 4));
    z.times.clear();
    z.offsets.clear();
    for (std::uint64_t i = 0; i < times; ++i) {
        const std::uint64_t raw = be(b, at + i * time_bytes, time_bytes);
        // Both widths are signed: 32-bit values are cast first, so that times before 1970 stay
        // negative.
        const long long t =
            time_bytes == 8 ? static_cast<long long>(raw) : static_cast<std::int32_t>(raw);
        const auto type = static_cast<unsigned char>(b[type_of + i]);
        if (type >= types) return false;
        z.times.push_back(t);
        z.offsets.push_back(type_offset[type]);
    }
    z.before = type_offset[0];
    z.rule.reset();
    const std::size_t footer = at + data_size(time_bytes);
    // The footer is a rule between two newlines. If it is empty or cannot be read, the last
    // transition's offset holds for all later times.
    if (time_bytes == 8 && footer < b.size() && b[footer] == '\n') {
        const auto end = b.find('\n', footer + 1);
        Rule r;
        if (end != std::string::npos && end > footer + 1 &&
            RuleReader(std::string_view(b).substr(footer + 1, end - footer - 1)).read(r))
            z.rule = r;
    }
    return true;
}

long long mtime_ns(const struct stat& st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool same_file(const Zone& z, const struct stat& st) {
    return st.st_dev == z.dev && st.st_ino == z.ino && mtime_ns(st) == z.mtime_ns &&
           st.st_size == z.size;
}

// Reads the zone file at `path` into `z`: a regular file only, and a small one.
bool read_zone_file(const std::string& path, Zone& z) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    std::string bytes;
    // Checked on the open descriptor, since the path may name something else by now than when
    // resolve looked at it.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20);
    if (ok) {
        char buffer[8192];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (!ok || !read_tzif(bytes, z)) return false;
    z.file = path;
    // These values were taken before the bytes were read, so a change made during the reading can
    // still be noticed at the next lookup.
    z.dev = st.st_dev;
    z.ino = st.st_ino;
    z.mtime_ns = mtime_ns(st);
    z.size = st.st_size;
    return true;
}

std::string zone_folder() {
    const char* dir = std::getenv("TZDIR");
    return dir != nullptr && dir[0] == '/' ? dir : "/usr/share/zoneinfo";
}

// Compares whole path components: "../x" is caught, while a name such as "a..b" passes.
bool climbs(std::string_view name) {
    for (std::size_t at = 0; at <= name.size();) {
        const std::size_t end = std::min(name.find('/', at), name.size());
        if (name.substr(at, end - at) == "..") return true;
        at = end + 1;
    }
    return false;
}

// The zone file a TZ value names, or empty for none that may be opened.
std::string file_of(std::string_view value) {
    const std::string folder = zone_folder();
    if (value.empty() || climbs(value)) return {};
    if (value.front() != '/') return folder + "/" + std::string(value);
    // An absolute path is accepted only below the zone folder, or as exactly /etc/localtime.
    if (value == "/etc/localtime" || value.starts_with(folder + "/")) return std::string(value);
    return {};
}

Zone resolve(const std::string& tz) {
    std::string_view value = tz;
    if (value.starts_with(':')) value.remove_prefix(1);
    Zone z;
    if (value.empty()) return z; // UTC
    const std::string file = file_of(value);
    struct stat st {};
    // The file goes first because a value such as "EST5EDT" can be both a zone file's name and a
    // valid rule.
    if (!file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        read_zone_file(file, z))
        return z;
    // A zone file refused halfway may have left transitions in `z`.
    z = Zone();
    Rule r;
    if (RuleReader(value).read(r)) z.rule = r;
    return z;
}

class Cache {
  public:
    ZoneInstant at(const std::string& tz, long long t) {
        const std::lock_guard held(lock_);
        // The reference points into the list and holds only while the lock does, so the result is
        // worked out here and returned by value.
        const Zone& z = lookup(tz);
        const int offset = z.offset_at(t);
        return {t + offset, offset};
    }
    std::size_t size() {
        const std::lock_guard held(lock_);
        return order_.size();
    }

  private:
    struct Entry {
        std::string key;
        Zone zone;
    };
    const Zone& lookup(const std::string& tz) {
        if (const auto found = index_.find(tz); found != index_.end()) {
            // Splicing moves the node without invalidating iterators, so the one in index_ stays
            // right.
            order_.splice(order_.begin(), order_, found->second);
            Zone& z = found->second->zone;
            struct stat st {};
            // Each hit on a zone read from a file costs one stat. A zone without a file, whether a
            // rule or UTC, is kept as it is until it drops out of the cache.
            if (!z.file.empty() && (::stat(z.file.c_str(), &st) != 0 || !same_file(z, st)))
                z = resolve(tz); // the file changed (a new /etc/localtime): read again
            return z;
        }
        order_.push_front({tz, resolve(tz)});
        index_[tz] = order_.begin();
        if (order_.size() > MOST_CACHED_ZONES) {
            // The index entry goes first, because its key is read from the node that pop_back
            // destroys.
            index_.erase(order_.back().key);
            order_.pop_back();
        }
        return order_.front().zone;
    }

    std::mutex lock_;
    std::list<Entry> order_; // the most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

Cache& cache() {
    static Cache c;
    return c;
}

} // namespace

ZoneInstant ZONE_TIME(const std::string& tz, long long unix_seconds) {
    return cache().at(tz, unix_seconds);
}

ZoneInstant SYSTEM_ZONE_TIME(long long unix_seconds) {
    // resolve strips the colon. The key keeps it, so the same path given without one has an entry
    // of its own.
    return cache().at(":/etc/localtime", unix_seconds);
}

std::size_t CACHED_ZONES() {
    return cache().size();
}

} // namespace halvo::posix
