// The simulated CP-290's surroundings: its mains cut and back, its clock moved, noise on the line
// (the control lines "power off", "power on", "clock +10m", "noise 5s"). Its clock's drift is
// reckoned where the clock runs (simulated_cp290.cpp).
#include "sim/device_time.h"
#include "sim/simulated_cp290.h"

#include <string>

namespace halvo::sim {

void Cp290::send_noise() {
    // A byte now, in among whatever else is crossing the line; never a sync byte's run alone.
    const auto value = static_cast<std::uint8_t>(MIX(options_.seed ^ ++noise_bytes_) & 0xFF);
    const std::int64_t at = now_ * THIRDS;
    auto it = out_.begin();
    while (it != out_.end() && it->ready <= at) ++it;
    out_.insert(it, Out{value, at, false});
}

void Cp290::power_off() {
    if (!powered_) return;
    powered_ = false;
    faults_.silent = true;
    out_.clear();
    pending_.clear();
    reply_bytes_ = 0;
    line_free_ = now_ * THIRDS;
    ff_run_ = 0;
    need_ = 0;
    payload_.clear();
    log("power off");
}

void Cp290::power_on(bool battery) {
    if (powered_) return;
    powered_ = true;
    faults_.silent = false;
    if (battery) {
        log("power on: memory and clock kept on the battery");
        return;
    }
    const auto modules = memory_.modules;
    memory_ = DeviceMemory{};
    memory_.modules = modules;
    log("power on: memory lost");
    changed();
}

void Cp290::shift_clock(Millis ms) {
    memory_.clock_ms = ((memory_.clock_ms + ms) % WEEK_MS + WEEK_MS) % WEEK_MS;
    log("clock moved " + std::string(ms < 0 ? "back " : "on ") +
        std::to_string((ms < 0 ? -ms : ms) / SECOND_MS) + " s");
}

void Cp290::noise_for(Millis ms) {
    faults_.noise_until_ms = now_ + ms;
    next_noise_ = -1;
    log("noise on the line for " + std::to_string(ms) + " ms");
}

} // namespace halvo::sim
