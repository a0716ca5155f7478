// The interface as the daemon knows it, kept without asking it again: its event table (and
// whether it is known), its clock as reckoned, and its base housecode. It is told of every
// exchange that ended (exchange_done: the request and its result) and of every report, and it
// follows the interface's own rule at the device's midnight: a today or tomorrow event has run
// on its one day, and when that day ends the interface vacates its slot. So the kept table never
// shows an event the interface no longer holds.
//
//     KeptInterface kept(clock, log);
//     kept.table_uploaded(table);                  // the open's upload
//     kept.exchange_done(request, result);         // each exchange, as it ends
//     const Origin origin = kept.classify(report); // a report the interface sent on its own
//     kept.report_seen(report, origin);
//     if (const EventTable* t = kept.table()) ... // null: not known, the next reader uploads
//
// What makes the table no longer known (logged once, "event table no longer known (WHY); the
// next command that reads it uploads"): a status of 0 in any acknowledge ("the interface reported
// a status of 0, its memory lost"), an exchange that was sent and did not end well ("an
// acknowledge came damaged", "an exchange was not finished"), and forget() (the line lent or
// down). A download or clear stores its slot, a new base housecode or a self-test erases every
// slot, a clock set sets the reckoning, an upload is the kept table from then on.
//
// The device's clock is reckoned from the last thing that showed it: a status read (its minute
// taken as half gone: the status has no seconds), a clock set (at the start of the minute set),
// or a timer event that ran (at the start of its minute). Time is the Clock's monotonic one.
#pragma once

#include "protocol/event.h"
#include "protocol/replies.h"
#include "protocol/values.h"
#include "tool/exchange/exchange.h"
#include "tool/serve/clock.h"
#include "tool/serve/states.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace halvo::serve {

// The device's clock as reckoned: the minute of the week (0: Monday 00:00) that began at
// monotonic `at_ms`.
struct ClockReckoning {
    int minute_of_week = 0;
    std::int64_t at_ms = 0;
    // The minute of the week, with its fraction, at monotonic `now_ms` (past the week's end when
    // the week has turned since `at_ms`).
    double minute_at(std::int64_t now_ms) const {
        return minute_of_week + static_cast<double>(now_ms - at_ms) / 60e3;
    }
};

class KeptInterface {
  public:
    using Log = std::function<void(const std::string&)>;

    KeptInterface(Clock& clock, Log log);

    // The table as the interface holds it now (its midnight rule followed), or null when it is
    // not known.
    const EventTable* table();
    // The last table known (vacant before any), for telling a report's event.
    const EventTable& events();
    bool known() const { return known_; }
    // A command read the table from the interface: it is the kept one from now on.
    void table_uploaded(const EventTable& table);
    // Not known from now on, with the reason in the log (once, while it was known).
    void forget(const std::string& why);

    ClockReckoning clock() const { return reckoning_; }
    // The device's minute at the clock's now.
    DeviceMinute device_minute();
    // A status showed the device's clock at `day` `hour`:`minute` (its seconds unknown: a minute
    // that is the one reckoned keeps what is known of the seconds; another is taken as half gone).
    void clock_read(int day, int hour, int minute);
    // The clock was set to (or a timer showed) the start of `day` `hour`:`minute`, now.
    void clock_set(int day, int hour, int minute);

    std::optional<HOUSECODE> base_housecode() const { return base_housecode_; }

    // An exchange ended.
    void exchange_done(const exchange::Request& request, const exchange::Result& result);
    // Where a report the interface sent on its own came from (a timer event of the kept table
    // due now, or a key of the front panel).
    Origin classify(const Report& report);
    // A report handled: a timer's shows the device's clock at its minute's start.
    void report_seen(const Report& report, const Origin& origin);

    // The monotonic ms of the device's next midnight as reckoned (the kept table changes then
    // when it holds a today or tomorrow event of the day that ends), or none.
    std::optional<std::int64_t> next_midnight_ms() const;

  private:
    // Applies the midnight rule for every device midnight reached by now.
    void follow();
    void reckon(int minute_of_week, std::int64_t at_ms);
    void erase_all();

    Clock& clock_;
    Log log_;
    EventTable events_ = VACANT_TABLE();
    bool known_ = false;
    ClockReckoning reckoning_;
    std::int64_t next_midnight_ms_ = 0;
    std::optional<HOUSECODE> base_housecode_;
};

} // namespace halvo::serve
