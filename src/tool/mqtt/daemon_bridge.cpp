/*
 * Joins the MQTT bridge to the daemon in both directions. State flows out: callbacks registered in
 * start(), and fresh snapshots after each service(), hand unit changes, the line's state and the
 * schedule's outlook to bridge_. Commands flow in: presses and waiting unit commands become
 * requests that take their turn in the daemon's queue, and failures are logged. Unit commands that
 * meet an unusable line are counted in owed_ and get their places when the line returns. start()
 * must succeed before service() is of use.
 */
#include "tool/mqtt/daemon_bridge.h"

#include "tool/client/event_text.h"
#include "tool/serve/keeper/local_time.h"
#include "tool/serve/log_priority.h"

#include <cmath>
#include <memory>

namespace halvo::mqtt {

// The level goes along for DIM alone; any function other than on and dim becomes OFF.
serve::UnitCommand REQUEST_OF(const UnitCommand& command) {
    const std::string unit = serve::unit_name(command.housecode, command.number);
    switch (FUNCTION_OF(command.level_function)) {
    case FUNCTION_ON: return {unit, serve::Switch::ON, 0};
    case FUNCTION_DIM: return {unit, serve::Switch::DIM, LEVEL_OF(command.level_function)};
    default: return {unit, serve::Switch::OFF, 0};
    }
}

// Finds the event that comes soonest after the device's own minute of the week. The time ahead is
// measured on the device's clock and added to the host's, so a device clock that is off still
// gives the real moment of switching.
std::optional<NextEvent> NEXT_EVENT(const EventTable& table, double device_minute,
                                    std::int64_t unix, serve::Clock& clock) {
    constexpr int WEEK = 7 * 24 * 60;
    // The second fmod brings a negative minute into the week: -1 becomes 10079.
    const double at = std::fmod(std::fmod(device_minute, WEEK) + WEEK, WEEK);
    const int now = static_cast<int>(std::floor(at));
    std::optional<int> best_slot;
    int best = WEEK + 1;
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        const TIMER_EVENT& e = table[static_cast<std::size_t>(slot)];
        if (IS_VACANT(e)) continue;
        for (DAY day : tool::DAYS_OF(static_cast<std::uint8_t>(e.DAYS))) {
            const int minute = static_cast<int>(day) * 1440 + e.HOUR * 60 + e.MINUTE;
            // Wraps round the end of the week: now at 10070 and an event at minute 10 give 20
            // minutes. An event in the current minute counts as a full week ahead, which still
            // beats the starting value of WEEK + 1. Of two equally near events the lower slot
            // stays.
            int ahead = ((minute - now) % WEEK + WEEK) % WEEK;
            if (ahead == 0) ahead = WEEK;
            if (ahead < best) best = ahead, best_slot = slot;
        }
    }
    if (!best_slot) return std::nullopt;
    const TIMER_EVENT& e = table[static_cast<std::size_t>(*best_slot)];
    // The part of the current minute already gone is taken off: at 100.25 with the event at minute
    // 102, best is 2 and the remaining 1.75 minutes make 105 seconds.
    const std::int64_t when = unix + std::llround((best - (at - now)) * 60);
    const std::uint8_t level_function =
        HOST_LEVEL_FUNCTION(static_cast<std::uint8_t>(e.LEVEL_FUNCTION));
    const std::uint8_t function = FUNCTION_OF(level_function);
    std::string words = function == FUNCTION_ON    ? "on"
                        : function == FUNCTION_OFF ? "off"
                        : function == FUNCTION_DIM ? "dim"
                                                   : "function " + std::to_string(function);
    if (function == FUNCTION_DIM) words += " " + std::to_string(LEVEL_OF(level_function));
    const auto housecode = HOUSECODE_OF_CODE(static_cast<std::uint8_t>(e.HOUSECODE_CODE));
    const UnitSet units = UnitSet::of_bytes(static_cast<std::uint8_t>(e.UNITS_1_8),
                                            static_cast<std::uint8_t>(e.UNITS_9_16));
    return NextEvent{serve::LOCAL_TIME_TEXT(clock, when),
                     housecode ? tool::TARGET_TEXT(*housecode, units) : "?", words, *best_slot};
}

DaemonBridge::DaemonBridge(BridgeOptions options, serve::Daemon& daemon, serve::Clock& clock,
                           HostWeekMinute host_minute, Log log, const MosquittoFunctions& library)
    : daemon_(daemon), clock_(clock), host_minute_(std::move(host_minute)), log_(std::move(log)),
      bridge_(std::move(options), *this, library) {}

bool DaemonBridge::start(std::string& error) {
    if (!bridge_.start(error)) return false;
    // Registered after the bridge has started, so a failed start leaves no callback behind. The
    // callbacks hold this object's address, so it must live as long as the daemon can call them.
    daemon_.on_change([this](const serve::StateChange& change) { bridge_.unit_changed(change); });
    daemon_.on_report([this](const Report& report, serve::Source source) {
        const auto housecode = HOUSECODE_OF_CODE(report.housecode_code);
        if (source == serve::Source::INTERFACE_PANEL && housecode)
            bridge_.panel_report(*housecode, report.units, report.function);
    });
    daemon_.on_availability([this](bool up, const std::string&) {
        bridge_.line_available(up);
        bridge_.interface_state(interface_now());
        if (up) line_back();
    });
    // Gives the bridge its first values without waiting for a callback. interface_now() goes
    // before keeper_now(), here and in service(), because it sets clock_known_, which the other
    // reads.
    bridge_.line_available(daemon_.available());
    bridge_.interface_state(interface_now());
    bridge_.keeper_state(keeper_now());
    return true;
}

int DaemonBridge::due_in_ms() {
    // Output waiting (a publish made inside a callback) goes out at the next service().
    constexpr int write_soon_ms = 5;
    const int due = bridge_.due_in_ms(clock_.monotonic_ms());
    return bridge_.wants_write() ? std::min(due, write_soon_ms) : due;
}

void DaemonBridge::service(int timeout_ms) {
    bridge_.service(clock_.monotonic_ms(), timeout_ms);
    // Published only when it changed: cheap enough to work out after every wait.
    bridge_.interface_state(interface_now());
    bridge_.keeper_state(keeper_now());
}

KeeperState DaemonBridge::keeper_now() {
    const serve::StatusSnapshot status = daemon_.status();
    KeeperState state;
    if (clock_known_) // the reckoning of the device's clock means something
        state.next_event =
            NEXT_EVENT(daemon_.events(), daemon_.device_clock().minute_at(clock_.monotonic_ms()),
                       clock_.unix_seconds(), clock_);
    if (status.last_recovery)
        state.last_recovery = serve::LOCAL_TIME_TEXT(clock_, *status.last_recovery);
    if (status.schedule) {
        state.schedule_file = status.schedule->file;
        state.applied_at = status.schedule->applied;
    }
    if (status.refusal) state.refusal = status.refusal->where + ": " + status.refusal->message;
    state.states = status.states;
    return state;
}

void DaemonBridge::scene_pressed(const std::string& scene) {
    submit_press(serve::StartScene{scene});
}

void DaemonBridge::button_pressed(std::string_view press) {
    // Any press other than PRESS_SET_CLOCK is handled as a wish to apply the schedule again.
    if (press == PRESS_SET_CLOCK) return submit_press(serve::SetClock{});
    if (!daemon_.schedule_facts()) {
        log_(std::string(serve::LOG_WARNING) +
             "mqtt: apply the schedule again: the daemon keeps no schedule (cp290 serve "
             "--schedule FILE)");
        return;
    }
    // In its turn in the queue, the kept file is read again: the keeper applies it at its next
    // step, only the slots that differ sent.
    daemon_.submit_deferred(
        [this](std::int64_t) -> std::optional<std::vector<std::string>> {
            log_("mqtt: the schedule read and applied again, as Home Assistant asked");
            daemon_.schedule_changed();
            // No request comes from this place in the queue; its work is the call above.
            return std::nullopt;
        },
        clock_.monotonic_ms(), [](const serve::Outcome&) {}, {serve::From::HOME_ASSISTANT, {}});
}

void DaemonBridge::submit_press(Press press) {
    serve::CommandRequest request{{}, {serve::From::HOME_ASSISTANT, {}}, global_options_};
    std::visit([&request](const auto& what) { request.what = what; }, press);
    const std::string words = serve::REQUEST_TEXT(request);
    const std::uint64_t id = daemon_.submit_request(
        request, clock_.monotonic_ms(), [this, words](const serve::Outcome& outcome) {
            std::string said = outcome.exit == 0 ? outcome.out : outcome.err;
            while (!said.empty() && said.back() == '\n') said.pop_back();
            if (outcome.exit == 0)
                log_("mqtt: " + words + (said.empty() ? std::string() : ": " + said));
            else
                log_(std::string(serve::LOG_WARNING) + "mqtt: " + words + " failed (exit " +
                     std::to_string(outcome.exit) + "): " + said);
        });
    if (id == 0)
        log_(std::string(serve::LOG_WARNING) + "mqtt: " + words +
             " dropped: too many commands of Home Assistant wait for the line");
}

InterfaceState DaemonBridge::interface_now() {
    const serve::StatusSnapshot status = daemon_.status();
    InterfaceState state;
    state.events_in_use = status.events_defined;
    state.status = status.line == serve::LineState::LENT   ? "lent"
                   : status.line == serve::LineState::OPEN ? "ok"
                                                           : "down";
    // Stays true once the line has been seen open, so the offset and the next event are still
    // worked out while the line is lent or down.
    if (status.line == serve::LineState::OPEN) clock_known_ = true;
    if (clock_known_ && host_minute_) {
        // Both clocks run on: their difference holds until the daemon learns the device's
        // clock again, so it is worked out with the fractions, as setclock --check does.
        const double device = daemon_.device_clock().minute_at(clock_.monotonic_ms());
        clock_offset_ = CLOCK_OFFSET_MINUTES(device, host_minute_());
    }
    state.clock_offset_minutes = clock_offset_;
    return state;
}

// Asks for a place in the queue without naming a command; the deferred function fetches one from
// the bridge when its turn comes, after testing the line again.
void DaemonBridge::command_waiting() {
    // A lent or down line would fail the command at once; it waits here instead, and its place
    // is taken when the line is back (then one older than 60 s is dropped).
    if (!line_usable()) {
        ++owed_;
        return;
    }
    // Shared by the two functions below, which run at different times: the first fills it in, and
    // an empty text tells the second that no command was taken.
    auto taken = std::make_shared<std::string>(); // for the log
    const serve::Submission how{serve::From::HOME_ASSISTANT, {}};
    daemon_.submit_request_deferred(
        [this, taken, how](std::int64_t now_ms) -> std::optional<serve::CommandRequest> {
            if (!line_usable()) { // gone since the place was given: wait again
                ++owed_;
                return std::nullopt;
            }
            const auto command = bridge_.take_command(now_ms);
            if (!command) return std::nullopt;
            serve::CommandRequest request{REQUEST_OF(*command), how, global_options_};
            *taken = serve::REQUEST_TEXT(request);
            return request;
        },
        clock_.monotonic_ms(),
        [this, taken](const serve::Outcome& outcome) {
            if (outcome.exit == 0 || taken->empty()) return; // done, or never taken
            std::string why = outcome.err;
            while (!why.empty() && why.back() == '\n') why.pop_back();
            log_(std::string(serve::LOG_WARNING) + "mqtt: " + *taken + " failed (exit " +
                 std::to_string(outcome.exit) + "): " + why);
        },
        how);
}

bool DaemonBridge::line_usable() const {
    return daemon_.available() && !daemon_.lent();
}

void DaemonBridge::line_back() {
    // owed_ falls after each call, which keeps the count right when the line drops midway: with 3
    // owed, a command_waiting() that finds the line gone raises it to 4, the step brings it back
    // to 3, and the loop stops.
    for (; owed_ > 0 && line_usable(); --owed_) command_waiting();
}

} // namespace halvo::mqtt
