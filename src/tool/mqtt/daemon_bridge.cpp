#include "tool/mqtt/daemon_bridge.h"

#include "tool/serve/log_priority.h"

#include <memory>

namespace halvo::mqtt {

serve::UnitCommand REQUEST_OF(const UnitCommand& command) {
    const std::string unit = serve::unit_name(command.housecode, command.number);
    switch (FUNCTION_OF(command.level_function)) {
    case FUNCTION_ON: return {unit, serve::Switch::ON, 0};
    case FUNCTION_DIM: return {unit, serve::Switch::DIM, LEVEL_OF(command.level_function)};
    default: return {unit, serve::Switch::OFF, 0};
    }
}

DaemonBridge::DaemonBridge(BridgeOptions options, serve::Daemon& daemon, serve::Clock& clock,
                           HostWeekMinute host_minute, Log log, const MosquittoFunctions& library)
    : daemon_(daemon), clock_(clock), host_minute_(std::move(host_minute)), log_(std::move(log)),
      bridge_(std::move(options), *this, library) {}

bool DaemonBridge::start(std::string& error) {
    if (!bridge_.start(error)) return false;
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
    bridge_.line_available(daemon_.available());
    bridge_.interface_state(interface_now());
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
}

InterfaceState DaemonBridge::interface_now() {
    InterfaceState state;
    state.events_in_use = COUNT_DEFINED(daemon_.events());
    state.status = daemon_.lent() ? "lent" : daemon_.available() ? "ok" : "down";
    if (daemon_.available()) clock_known_ = true;
    if (clock_known_ && host_minute_) {
        // Both clocks run on: their difference holds until the daemon learns the device's
        // clock again, so it is worked out with the fractions, as setclock --check does.
        const double device = daemon_.device_clock().minute_at(clock_.monotonic_ms());
        clock_offset_ = CLOCK_OFFSET_MINUTES(device, host_minute_());
    }
    state.clock_offset_minutes = clock_offset_;
    return state;
}

void DaemonBridge::command_waiting() {
    // A lent or down line would fail the command at once; it waits here instead, and its place
    // is taken when the line is back (then one older than 60 s is dropped).
    if (!line_usable()) {
        ++owed_;
        return;
    }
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
    for (; owed_ > 0 && line_usable(); --owed_) command_waiting();
}

} // namespace halvo::mqtt
