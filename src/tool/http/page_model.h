// What the page shows, built from the daemon's state: the units, the interface, the events and
// the week's picture, the kept schedule, the scenes and the daemon's log, as JSON; and what the
// open pages are to be told as each of them changes (Server-Sent Events). Pure: time is the
// daemon's clock, the host's clock comes in as a function. Runs on the daemon's thread.
#pragma once

#include "tool/client/config.h"
#include "tool/schedule/resolve.h"
#include "tool/serve/broker_state.h"
#include "tool/serve/daemon.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace halvo::web {

// The host's local time as minutes since Monday 00:00, with the seconds as a fraction.
using HostWeekMinute = std::function<double()>;

class PageModel {
  public:
    PageModel(serve::Daemon& daemon, const tool::Config& config, serve::BrokerSource broker,
              std::size_t log_lines, HostWeekMinute host_minute);
    PageModel(const PageModel&) = delete;
    PageModel& operator=(const PageModel&) = delete;

    // Follows the daemon's states and line from now on.
    void start();
    // A line of the daemon's log: kept (the last `log_lines`) and pushed.
    void log_line(const std::string& line);
    // An event for the streams: `event` with its JSON.
    void push(const char* event, const std::string& json);
    // What the streams are to be sent since the last call, the interface and the event list
    // brought up to date first; SSE-framed.
    std::string take_pushes();
    bool pushes_waiting() const { return !pushes_.empty(); }

    // The page's data: {"units":[...],"interface":{...},"events":{...},"schedule":{...},
    // "scenes":{...},"log":[...]}, read from the daemon's status (Daemon::status()); the
    // interface with "states" ("saved", or "not saved since T: REASON"); the schedule the daemon
    // keeps as {"file","applied","next_resolve"}, each a string or null, and "refused" (the
    // refusal of its file: {"where","message","errors","at"}, or null); the scenes as
    // {"names": the config's, "running": those that run now}.
    std::string state_json();
    std::string week_svg() const;

  private:
    std::int64_t now() { return daemon_.clock().monotonic_ms(); }
    std::string units_json() const;
    std::string interface_json();
    std::string events_json() const;
    std::string schedule_json();
    std::string scenes_json();
    schedule::When table_when() const;
    std::vector<schedule::Resolved> resolved_table() const;

    serve::Daemon& daemon_;
    const tool::Config& config_;
    serve::BrokerSource broker_;
    std::size_t log_lines_;
    HostWeekMinute host_minute_;
    std::deque<std::string> log_;
    std::string pushes_;
    std::string last_interface_;
    std::string last_schedule_;
    std::string last_scenes_;
    EventTable last_events_ = VACANT_TABLE();
    bool clock_known_ = false; // the line has been open once: the reckoning means something
};

} // namespace halvo::web
