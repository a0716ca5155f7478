#include "tool/serve/keeper/clock_keeper.h"

#include "tool/serve/keeper/local_time.h"

#include <cstdlib>

namespace halvo::serve {

namespace {

// The interface's clock is read and set in the first half of a minute, so that a clock set at a
// minute's start reads as that minute when checked.
constexpr std::int64_t HALF_MINUTE = 30;
// A step of the host's clock: its wall time moved more than this many seconds other than its
// monotonic time between two looks (the wall clock's whole seconds alone differ by less).
constexpr std::int64_t STEP_SECONDS = 2;

std::int64_t next_hour_check(std::int64_t unix, std::int64_t local) {
    return unix - (local % 3600 + 3600) % 3600 + 3600 + HALF_MINUTE;
}

} // namespace

ClockKeeper::ClockKeeper(Clock& clock, KeptInterface& kept, Log log)
    : clock_(clock), kept_(kept), log_(std::move(log)) {}

void ClockKeeper::opened(const tool::Status& status) {
    opened_ = true;
    const std::int64_t unix = clock_.unix_seconds();
    next_check_ = next_hour_check(unix, LOCAL_SECONDS(clock_, unix));
    offset_ = clock_.utc_offset_minutes(unix);
    seen_.emplace(clock_.monotonic_ms(), unix);
    mind(status, "at the open");
}

void ClockKeeper::note_offset(std::int64_t unix) {
    const int offset = clock_.utc_offset_minutes(unix);
    if (offset_ && *offset_ != offset) {
        set_due_ = true;
        why_ = "the host's offset from UTC went from " + OFFSET_TEXT(*offset_) + " to " +
               OFFSET_TEXT(offset);
    }
    offset_ = offset;
}

void ClockKeeper::note_step(std::int64_t now_ms, std::int64_t unix) {
    if (seen_) {
        const auto [then_ms, then_unix] = *seen_;
        const std::int64_t step = (unix - then_unix) * 1000 - (now_ms - then_ms);
        // The interface's clock was set by the host's clock before the step, or is looked at by
        // it only at the next hour's check after it: the check now, not in up to an hour.
        if (std::abs(step) > STEP_SECONDS * 1000 && !set_due_) {
            const std::int64_t s = std::abs(step) / 1000;
            log_("the host's clock stepped " + std::string(step < 0 ? "back " : "on ") +
                 std::to_string(s) + " s: the interface's clock is checked");
            next_check_ = unix;
        }
    }
    seen_.emplace(now_ms, unix);
}

void ClockKeeper::mind(const tool::Status& status, const std::string& why) {
    const int local = LOCAL_WEEK_MINUTE(LOCAL_SECONDS(clock_, clock_.unix_seconds()));
    const int device = status.day ? (*status.day * 24 + status.hour) * 60 + status.minute : -1;
    if (device != local) {
        set_due_ = true;
        why_ = why;
    }
}

std::optional<std::int64_t> ClockKeeper::due_ms() {
    if (!opened_) return std::nullopt;
    const std::int64_t now = clock_.monotonic_ms();
    const std::int64_t unix = clock_.unix_seconds();
    note_offset(unix);
    note_step(now, unix);
    const std::int64_t local = LOCAL_SECONDS(clock_, unix);
    const std::int64_t second = local - FLOOR_DIV(local, 60) * 60;
    const std::int64_t next_minute = now + (60 - second) * 1000;
    if (set_due_) return second < HALF_MINUTE ? now : next_minute;
    if (unix >= next_check_)
        return second >= HALF_MINUTE ? now : now + (HALF_MINUTE - second) * 1000;
    // A change of the offset before the check: due at that instant.
    const int offset = clock_.utc_offset_minutes(unix);
    if (clock_.utc_offset_minutes(next_check_) != offset) {
        std::int64_t lo = unix, hi = next_check_; // offset(lo) is now's, offset(hi) another
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (clock_.utc_offset_minutes(mid) == offset ? lo : hi) = mid;
        }
        return now + (hi - unix) * 1000;
    }
    return now + (next_check_ - unix) * 1000;
}

void ClockKeeper::run(tool::Client& client) {
    const std::int64_t unix = clock_.unix_seconds();
    note_offset(unix);
    note_step(clock_.monotonic_ms(), unix);
    const std::int64_t local = LOCAL_SECONDS(clock_, unix);
    const std::int64_t second = local - FLOOR_DIV(local, 60) * 60;
    if (set_due_ && second < HALF_MINUTE) {
        const int now = LOCAL_WEEK_MINUTE(local);
        // The device's minute as reckoned, with the fraction known of it.
        const double device = kept_.clock().minute_at(clock_.monotonic_ms());
        const int mended = -CLOCK_OFFSET_MINUTES(device, now + static_cast<double>(second) / 60);
        set_due_ = false;
        // A set clears the sign of a lost memory (status 0): the status is read first, so a
        // power cut since the last exchange is known (and the table applied anew). The open's
        // set needs none: the open read the status and the table just now.
        if (why_ != "at the open" && client.status().interface_status == 0)
            kept_.forget("the interface reported a status of 0, its memory lost");
        client.set_clock(static_cast<DAY>(now / 1440), now / 60 % 24, now % 60);
        kept_.clock_set(now / 1440, now / 60 % 24, now % 60);
        ++sets_;
        log_("clock set to " + WEEK_MINUTE_TEXT(now) + " (" + why_ + "): it was " +
             std::to_string(std::abs(mended)) + " minute" + (std::abs(mended) == 1 ? "" : "s") +
             (mended < 0 ? " ahead" : " behind"));
    } else if (!set_due_ && unix >= next_check_ && second >= HALF_MINUTE) {
        next_check_ = next_hour_check(unix, local);
        const tool::Status status = client.status();
        kept_.clock_read(status.day.value_or(MON), status.hour, status.minute);
        mind(status, "the hourly check");
    }
}

} // namespace halvo::serve
