// The daemon's own work on the interface between commands: the kept clock (at the open, every
// hour, after a change of the host's offset from UTC), the kept schedule's turn and the daily
// check of the event table (daemon.h).
#include "tool/serve/daemon.h"

#include "tool/client/client.h"
#include "tool/client/error.h"
#include "tool/serve/local_time.h"

#include <cmath>
#include <cstdlib>

namespace halvo::serve {

namespace {

constexpr std::int64_t MINUTE_MS = 60'000;

} // namespace

std::int64_t Daemon::local_seconds(std::int64_t unix_seconds) {
    return unix_seconds + 60 * static_cast<std::int64_t>(clock_.utc_offset_minutes(unix_seconds));
}

void Daemon::mind_clock(const tool::Status& status, bool force, const std::string& why) {
    const int local = minute_of_week(local_seconds(clock_.unix_seconds()));
    const int device = status.day ? (*status.day * 24 + status.hour) * 60 + status.minute : -1;
    if (force || device != local) {
        clock_due_ = true;
        clock_why_ = why;
    }
}

bool Daemon::keep_up() {
    const std::int64_t unix = clock_.unix_seconds();
    const std::int64_t local = local_seconds(unix);
    bool used = false;
    try {
        tool::Client client(line_);
        if (options_.keep_clock) {
            const int offset = clock_.utc_offset_minutes(unix);
            if (utc_offset_ && *utc_offset_ != offset) {
                clock_due_ = true;
                clock_why_ = "the host's offset from UTC went from " + offset_text(*utc_offset_) +
                             " to " + offset_text(offset);
            }
            utc_offset_ = offset;
            const std::int64_t second = local - floor_div(local, 60) * 60;
            if (clock_due_ && second < HALF_MINUTE) {
                const int now = minute_of_week(local);
                // The device's minute as the daemon follows it, with the fraction it knows.
                const double device = device_clock().minute_at(clock_.monotonic_ms());
                const int mended =
                    -CLOCK_OFFSET_MINUTES(device, now + static_cast<double>(second) / 60);
                clock_due_ = false;
                used = true;
                drain(); // reports that came meanwhile first: the command purges the line
                // A set clears the sign of a lost memory (status 0), so the status is read
                // first: a power cut since the last exchange then has the table applied anew.
                // The open's set needs none: the open read the status and the table just now.
                if (clock_why_ != "at the open") (void)client.status();
                client.set_clock(static_cast<DAY>(now / 1440), now / 60 % 24, now % 60);
                ++clock_sets_;
                log_("clock set to " + week_minute_text(now) + " (" + clock_why_ + "): it was " +
                     std::to_string(std::abs(mended)) + " minute" +
                     (std::abs(mended) == 1 ? "" : "s") + (mended < 0 ? " ahead" : " behind"));
            } else if (unix >= next_clock_check_ && second >= HALF_MINUTE) {
                next_clock_check_ = unix - local % 3600 + 3600 + HALF_MINUTE;
                used = true;
                drain();
                const tool::Status status = client.status();
                // A status that shows the minute the daemon follows keeps what it knows of the
                // seconds (from the last set); another minute is taken as half gone.
                const DeviceMinute followed = device_minute();
                if (status.day.value_or(MON) != followed.day || status.hour != followed.hour ||
                    status.minute != followed.minute) {
                    clock_set(status.day.value_or(MON), status.hour, status.minute);
                    clock_at_ms_ -= MINUTE_MS / 2;
                }
                mind_clock(status, false, "the hourly check");
            }
        }
        if (!used && schedule_) used = keep_schedule_turn(client, unix);
        const std::int64_t day = floor_div(local, DAY_SECONDS);
        if (!used && options_.verify_at && day != verified_day_ &&
            (local - day * DAY_SECONDS) / 60 >= *options_.verify_at) {
            verified_day_ = day;
            used = true;
            drain();
            const EventTable device = client.upload();
            std::string slots;
            int differ = 0;
            for (int slot = 0; slot < EVENT_SLOTS; ++slot)
                if (!SAME_EVENT(device[static_cast<std::size_t>(slot)],
                                events_[static_cast<std::size_t>(slot)]))
                    slots += (differ++ ? ", " : "") + std::to_string(slot);
            if (!table_known_)
                log_("daily check: the event table read, " + std::to_string(COUNT_DEFINED(device)) +
                     " timer events");
            else if (differ == 0)
                log_("daily check: the kept event table is the interface's");
            else
                log_("daily check: the interface's event table differs from the kept one in slot" +
                     std::string(differ == 1 ? " " : "s ") + slots + "; the interface's is kept");
            table_uploaded(device);
            if (differ > 0) schedule_day_.reset(); // a kept schedule is applied again
        }
    } catch (const LINK_ERROR& e) {
        line_down(e.what());
        return true;
    } catch (const tool::ToolError& e) {
        log_("the daemon's own exchange failed: " + std::string(e.what()));
    }
    if (line_.midway()) forget_table("an exchange was not finished");
    line_.reset();
    return used;
}

} // namespace halvo::serve
