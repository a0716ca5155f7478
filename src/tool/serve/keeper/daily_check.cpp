/*
 * Reads the interface's event table once per local day, makes it the kept one and logs which slots
 * differed. The day last checked drives this: opened() sets it, due_ms() turns it into a monotonic
 * deadline, and run() moves it on. Until opened() has been called nothing is due.
 */
#include "tool/serve/keeper/daily_check.h"

#include "tool/serve/keeper/local_time.h"

namespace halvo::serve {

DailyCheck::DailyCheck(Clock& clock, KeptInterface& kept, Log log, std::optional<int> verify_at)
    : clock_(clock), kept_(kept), log_(std::move(log)), verify_at_(verify_at) {}

void DailyCheck::opened() {
    verified_day_ = LOCAL_DAY(LOCAL_SECONDS(clock_, clock_.unix_seconds()));
}

std::optional<std::int64_t> DailyCheck::due_ms() {
    if (!verify_at_ || !verified_day_) return std::nullopt;
    const std::int64_t local = LOCAL_SECONDS(clock_, clock_.unix_seconds());
    const std::int64_t day = LOCAL_DAY(local);
    const std::int64_t at = day * DAY_SECONDS + *verify_at_ * 60LL;
    // A day not yet checked is due at its minute, or at once when that has passed; a checked day
    // points to tomorrow. With verify_at 240 and today checked, 05:00 local gives 14400 + 86400 -
    // 18000 = 82800 s, 23 hours.
    const std::int64_t next = day != *verified_day_ ? at : at + DAY_SECONDS;
    // Local seconds are the instant's within a day: a change of the offset is met by a look again.
    return clock_.monotonic_ms() + std::max<std::int64_t>(0, next - local) * 1000;
}

bool DailyCheck::run(tool::Client& client) {
    const auto due = due_ms();
    if (!due || *due > clock_.monotonic_ms()) return false;
    // Marked before the upload, so one that throws is not tried again before the next day's
    // minute.
    verified_day_ = LOCAL_DAY(LOCAL_SECONDS(clock_, clock_.unix_seconds()));
    const EventTable device = client.upload();
    const EventTable* kept = kept_.table();
    std::string slots;
    int differ = 0;
    if (kept)
        for (int slot = 0; slot < EVENT_SLOTS; ++slot)
            if (!SAME_EVENT(device[static_cast<std::size_t>(slot)],
                            (*kept)[static_cast<std::size_t>(slot)]))
                slots += (differ++ ? ", " : "") + std::to_string(slot);
    if (!kept)
        log_("daily check: the event table read, " + std::to_string(COUNT_DEFINED(device)) +
             " timer events");
    else if (differ == 0)
        log_("daily check: the kept event table is the interface's");
    else
        log_("daily check: the interface's event table differs from the kept one in slot" +
             std::string(differ == 1 ? " " : "s ") + slots + "; the interface's is kept");
    kept_.table_uploaded(device);
    return kept == nullptr || differ > 0;
}

} // namespace halvo::serve
