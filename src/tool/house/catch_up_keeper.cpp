/*
 * Arms a catch-up when the line opens or the interface recovers, and sends it at the keeper's next
 * turn. line_opened and status_seen set pending_, due_ms reports it as due at once, and run clears
 * it, has CATCH_UP choose the steps and sends them. ran_ holds slots of one local day, so today()
 * must come before it is used.
 */
#include "tool/house/catch_up_keeper.h"

#include "tool/serve/keeper/local_time.h"

#include <utility>

namespace halvo::house {

void CatchUpKeeper::line_opened(const std::string&, const tool::Status& status) {
    open_ = true;
    // The mark is used up by this open, so only the first open after a lending goes without a
    // catch-up.
    const bool lent = std::exchange(lent_, false);
    if (status.interface_status == 0)
        blank_ = true; // a blank table implies nothing: after it is written
    else if (!lent)
        pending_ = true;
}

void CatchUpKeeper::status_seen(std::uint8_t interface_status) {
    if (interface_status == 0) {
        blank_ = true;
        pending_ = false;
        ran_.clear(); // a power cut: the modules may have lost their states too
    } else if (blank_) {
        blank_ = false;
        pending_ = true;
    }
}

std::int64_t CatchUpKeeper::today() {
    const std::int64_t day = serve::LOCAL_DAY(serve::LOCAL_SECONDS(clock_, clock_.unix_seconds()));
    if (day != ran_day_) {
        ran_.clear();
        ran_day_ = day;
    }
    return day;
}

void CatchUpKeeper::timer_ran(int slot) {
    // The day is checked before the insert; the other way round, the first report after midnight
    // would be wiped with yesterday's slots.
    today();
    if (slot >= 0) ran_.insert(slot);
}

std::optional<std::int64_t> CatchUpKeeper::due_ms() {
    if (!open_ || !pending_) return std::nullopt;
    return clock_.monotonic_ms();
}

void CatchUpKeeper::run(tool::Client& client) {
    if (!open_ || !pending_) return;
    if (kept_.table() == nullptr) kept_.table_uploaded(client.upload());
    // Cleared only once there is a table: if upload() throws, the catch-up is still pending.
    pending_ = false;
    const EventTable table = *kept_.table();
    today();
    const std::int64_t local = serve::LOCAL_SECONDS(clock_, clock_.unix_seconds());
    // 1860 is day 1 and minute 420: bit 0x02, 07:00.
    const int week_minute = serve::LOCAL_WEEK_MINUTE(local);
    // The interface's day bits: bit 0 Monday.
    const auto today_bit = static_cast<std::uint8_t>(1u << (week_minute / (24 * 60)));
    schedule::Resolution resolution;
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        const TIMER_EVENT& e = table[static_cast<std::size_t>(slot)];
        if (IS_VACANT(e)) continue;
        schedule::Resolved r;
        r.entry.slot = slot;
        r.event = e;
        r.days = static_cast<std::uint8_t>(e.DAYS);
        r.minutes = static_cast<int>(e.HOUR) * 60 + static_cast<int>(e.MINUTE);
        resolution.events.push_back(r);
    }
    const std::vector<CatchUpStep> steps =
        CATCH_UP(resolution, today_bit, week_minute % (24 * 60), ran_);
    log_(CATCH_UP_LOG(steps));
    for (const CatchUpStep& step : steps) {
        UnitSet unit;
        unit.add(step.unit);
        client.direct(step.housecode, unit, step.action.function, step.action.level);
        // One event for A1 and A2 gives two steps with the same slot. Both are sent, since ran_
        // was read before this loop.
        ran_.insert(step.slot);
        ++sent_;
    }
}

} // namespace halvo::house
