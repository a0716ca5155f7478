/*
 * Mirrors the interface's event table, clock and base housecode from the exchanges and reports
 * passed in, and sends nothing itself. Finished exchanges update the mirror or mark the table
 * unknown. The clock is a minute of the week tied to a monotonic instant; status reads, clock sets
 * and timer reports move that tie. follow() vacates one-day events whose midnight has passed, and
 * must run before the table is read or the tie moves.
 */
#include "tool/serve/keeper/kept_interface.h"

namespace halvo::serve {

namespace {

constexpr int MINUTES_IN_DAY = 24 * 60;
constexpr int MINUTES_IN_WEEK = 7 * MINUTES_IN_DAY;
constexpr std::int64_t MINUTE_MS = 60'000;
constexpr std::int64_t DAY_MS = MINUTES_IN_DAY * MINUTE_MS;

const char* op_words(exchange::Op op) {
    switch (op) {
    case exchange::Op::STATUS: return "status";
    case exchange::Op::DIRECT: return "direct command";
    case exchange::Op::SET_CLOCK: return "clock set";
    case exchange::Op::SET_BASE_HOUSECODE: return "base housecode set";
    case exchange::Op::DOWNLOAD: return "download";
    case exchange::Op::CLEAR: return "clear";
    case exchange::Op::UPLOAD: return "upload";
    case exchange::Op::SELF_TEST: return "self-test";
    }
    return "exchange";
}

} // namespace

KeptInterface::KeptInterface(Clock& clock, Log log) : clock_(clock), log_(std::move(log)) {
    reckon(0, clock_.monotonic_ms());
}

const EventTable* KeptInterface::table() {
    follow();
    return known_ ? &events_ : nullptr;
}

const EventTable& KeptInterface::events() {
    follow();
    return events_;
}

void KeptInterface::table_uploaded(const EventTable& table) {
    follow(); // a midnight passed before the upload is the interface's, in the table read
    events_ = table;
    known_ = true;
}

void KeptInterface::forget(const std::string& why) {
    if (!known_) return;
    // Only the flag falls: events_ stays, so events() can still serve to trace a report.
    known_ = false;
    if (log_)
        log_("event table no longer known (" + why + "); the next command that reads it uploads");
}

DeviceMinute KeptInterface::device_minute() {
    // Whole minutes since the tie, wrapped at the week: tied at 10079 (Sunday 23:59), two minutes
    // later is 10081 % 10080 = 1, Monday 00:01.
    const std::int64_t passed = (clock_.monotonic_ms() - reckoning_.at_ms) / MINUTE_MS;
    const int m = static_cast<int>((reckoning_.minute_of_week + passed) % MINUTES_IN_WEEK);
    return DeviceMinute{m / MINUTES_IN_DAY, m / 60 % 24, m % 60};
}

void KeptInterface::reckon(int minute_of_week, std::int64_t at_ms) {
    follow(); // midnights before the new reckoning by the old one
    reckoning_ = {minute_of_week, at_ms};
    // Counted from the start of the tied minute: at 1430 (Monday 23:50) midnight is 1440 - 1430 =
    // 10 minutes after at_ms, and at minute 0 it is a full day.
    next_midnight_ms_ =
        at_ms +
        static_cast<std::int64_t>(MINUTES_IN_DAY - minute_of_week % MINUTES_IN_DAY) * MINUTE_MS;
}

void KeptInterface::clock_read(int day, int hour, int minute) {
    const DeviceMinute followed = device_minute();
    if (followed.day == day && followed.hour == hour && followed.minute == minute) return;
    reckon((day * 24 + hour) * 60 + minute, clock_.monotonic_ms() - MINUTE_MS / 2);
}

void KeptInterface::clock_set(int day, int hour, int minute) {
    reckon((day * 24 + hour) * 60 + minute, clock_.monotonic_ms());
}

// Does not call follow(), so a midnight already passed stays the answer until a call such as
// table() has applied it.
std::optional<std::int64_t> KeptInterface::next_midnight_ms() const {
    for (const TIMER_EVENT& e : events_)
        if (e.MODE == MODE_TODAY || e.MODE == MODE_TOMORROW) return next_midnight_ms_;
    return std::nullopt;
}

void KeptInterface::follow() {
    const std::int64_t now = clock_.monotonic_ms();
    // After a week every one-day event is gone: eight midnights at most.
    for (int crossings = 0; now >= next_midnight_ms_ && crossings < 8; ++crossings) {
        // The ended day is taken one millisecond before midnight, as midnight itself belongs to
        // the next day. Tied at 1430, midnight is 600000 ms on: 599999 / 60000 = 9 gives minute
        // 1439, still day 0.
        const int minute_before = static_cast<int>(
            (reckoning_.minute_of_week + (next_midnight_ms_ - 1 - reckoning_.at_ms) / MINUTE_MS) %
            MINUTES_IN_WEEK);
        const int ended = minute_before / MINUTES_IN_DAY;
        for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
            TIMER_EVENT& e = events_[static_cast<std::size_t>(slot)];
            // Bit 0 of DAYS is Monday here. An event whose only day is Tuesday (bit 1) outlives
            // Monday's midnight and goes at the next one.
            if ((e.MODE == MODE_TODAY || e.MODE == MODE_TOMORROW) && (e.DAYS & (1u << ended))) {
                if (known_ && log_)
                    log_("timer event " + std::to_string(slot) + " (" +
                         (e.MODE == MODE_TODAY ? "today" : "tomorrow") +
                         ") done at the interface's midnight: its slot is vacant");
                e = VACANT_TABLE()[0];
            }
        }
        next_midnight_ms_ += DAY_MS;
    }
    if (now >= next_midnight_ms_) // more than a week: only the position within the day matters
        next_midnight_ms_ += (now - next_midnight_ms_) / DAY_MS * DAY_MS + DAY_MS;
}

void KeptInterface::erase_all() {
    // known_ is left alone: a known table is now known to be vacant, an unknown one stays unknown
    // until an upload.
    events_ = VACANT_TABLE();
}

void KeptInterface::exchange_done(const exchange::Request& request,
                                  const exchange::Result& result) {
    using exchange::Op;
    // Looked at before the outcome, so it counts for a failed exchange too. An upload that ended
    // well makes the table known again further down.
    if (result.acknowledged && result.status == 0)
        forget("the interface reported a status of 0, its memory lost");
    if (result.outcome != exchange::Outcome::DONE) {
        // Sent and not ended well: the interface may or may not have taken the command.
        if (result.sent)
            forget(result.outcome == exchange::Outcome::DAMAGED
                       ? std::string("an acknowledge came damaged")
                       : std::string("an exchange was not finished: ") + op_words(request.op) +
                             (result.what.empty() ? "" : ", " + result.what));
        // Also reached when nothing was sent: the kept state then stays as it was.
        return;
    }
    switch (request.op) {
    case Op::STATUS:
        if (result.status_reply) {
            const StatusReply& s = *result.status_reply;
            const auto day = DAY_OF_BIT(s.day_bits);
            // Day bits that name no day are taken as Monday.
            clock_read(day ? static_cast<int>(*day) : 0, s.hour, s.minute);
            base_housecode_ = HOUSECODE_OF_CODE(s.base_housecode_code);
        }
        break;
    case Op::SET_CLOCK: clock_set(request.day, request.hour, request.minute); break;
    case Op::SET_BASE_HOUSECODE:
        erase_all();
        base_housecode_ = request.housecode;
        break;
    case Op::DOWNLOAD:
    case Op::CLEAR:
        if (request.slot >= 0 && request.slot < EVENT_SLOTS) {
            // Passed midnights come first; otherwise a one-day event stored now could be vacated
            // for a day that ended before it was stored.
            follow();
            events_[static_cast<std::size_t>(request.slot)] =
                request.op == Op::CLEAR ? VACANT_TABLE()[0] : request.event;
        }
        break;
    case Op::UPLOAD:
        if (result.table) table_uploaded(*result.table);
        break;
    case Op::SELF_TEST:
        // It erases the events and the clock (Monday 00:00), and keeps the base housecode.
        erase_all();
        // Comes after the erase, so the follow() within finds no one-day event to vacate or log.
        clock_set(0, 0, 0);
        break;
    case Op::DIRECT: break;
    }
}

Origin KeptInterface::classify(const Report& report) {
    // Goes by events(), not table(), so a report can be matched against the last table even while
    // that is not known.
    return CLASSIFY(report, events(), device_minute());
}

void KeptInterface::report_seen(const Report& report, const Origin& origin) {
    (void)report;
    if (origin.source != Source::INTERFACE_TIMER || origin.slot < 0) return;
    const TIMER_EVENT& e = events()[static_cast<std::size_t>(origin.slot)];
    if (e.MODE == MODE_SECURITY) return; // the interface chose its minute
    // A timer runs at the start of its minute: the device's clock is known again.
    const DeviceMinute now = device_minute();
    const int current = MINUTE_OF_WEEK(static_cast<DAY>(now.day), now.hour, now.minute);
    const auto nearest = NEAREST_DAY(e.DAYS, e.HOUR, e.MINUTE, current);
    // With no nearest day the reckoned one stays. The arguments are passed by value, so the
    // follow() within clock_set() may vacate the slot that e refers to without changing them.
    clock_set(nearest ? nearest->day : now.day, e.HOUR, e.MINUTE);
}

} // namespace halvo::serve
