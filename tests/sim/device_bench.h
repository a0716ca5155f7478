// A bench for the simulated CP-290 alone: the test plays the host, byte by byte, on a clock of its
// own, and collects what the device sends.
#pragma once

#include "sim/simulated_cp290.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::test {

using Bytes = std::vector<std::uint8_t>;

// Sixteen 0xFF and the command with its payload, as the program sends it.
inline Bytes frame(const Bytes& command) {
    Bytes bytes(16, 0xFF);
    bytes.insert(bytes.end(), command.begin(), command.end());
    return bytes;
}

// Six 0xFF and a status byte, then more.
inline Bytes ack(std::uint8_t status, const Bytes& more = {}) {
    Bytes bytes(6, 0xFF);
    bytes.push_back(status);
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

struct DeviceBench {
    sim::Cp290 device;
    sim::Millis t = 0;
    std::vector<std::string> log;
    int saves = 0;

    explicit DeviceBench(sim::Cp290Options options = unpaced()) : device(options) {
        device.on_log([this](const std::string& line) { log.push_back(line); });
        device.on_save([this](const sim::DeviceMemory&) { ++saves; });
    }

    static sim::Cp290Options unpaced() {
        sim::Cp290Options options;
        options.paced = false;
        options.self_test_delay_ms = 500;
        return options;
    }

    void send(const Bytes& bytes) {
        for (std::uint8_t b : bytes) {
            device.advance(t);
            device.receive(b);
        }
    }

    // Lets `ms` pass, taking every byte that crosses the line meanwhile.
    Bytes collect(sim::Millis ms) {
        Bytes got;
        const sim::Millis end = t + ms;
        for (;;) {
            device.advance(t);
            while (device.output_ready()) got.push_back(device.take_output());
            if (t >= end) break;
            t = std::min(end, std::max(t + 1, device.next_wakeup()));
        }
        return got;
    }

    // Sends a frame and takes its reply: everything until the command is over (at most 30 s).
    Bytes exchange(const Bytes& bytes) {
        send(bytes);
        Bytes got;
        const sim::Millis end = t + 30'000;
        while (t < end) {
            device.advance(t);
            // What follows the reply's last byte belongs to no exchange.
            while (device.command_in_progress() && device.output_ready())
                got.push_back(device.take_output());
            if (!device.command_in_progress()) break;
            t = std::max(t + 1, device.next_wakeup());
        }
        return got;
    }

    // Lets the clock run for `ms`, noting each timer event's run with the clock at that moment.
    struct Run {
        std::string line;
        sim::ClockTime at;
    };
    std::vector<Run> run_clock(sim::Millis ms) {
        std::vector<Run> runs;
        std::size_t seen = log.size();
        const sim::Millis end = t + ms;
        while (t < end) {
            t = std::min(end, std::max(t + 1, device.next_wakeup()));
            device.advance(t);
            while (device.output_ready()) device.take_output();
            for (; seen < log.size(); ++seen)
                if (log[seen].rfind("timer event", 0) == 0 &&
                    log[seen].find("vacant") == std::string::npos)
                    runs.push_back(Run{log[seen], device.clock()});
        }
        return runs;
    }

    bool logged(const std::string& text) const {
        for (const std::string& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

inline std::uint8_t checksum(const Bytes& bytes) {
    unsigned total = 0;
    for (std::uint8_t b : bytes) total += b;
    return static_cast<std::uint8_t>(total);
}

// Command 3 for place n with the event's eight bytes and their checksum.
inline Bytes store(int n, const Bytes& event) {
    Bytes bytes{3, static_cast<std::uint8_t>((n % 32) * 8), static_cast<std::uint8_t>(n / 32)};
    bytes.insert(bytes.end(), event.begin(), event.end());
    bytes.push_back(checksum(event));
    return frame(bytes);
}

// Command 2: the clock to day bit, hour, minute.
inline Bytes set_clock(std::uint8_t day_bit, std::uint8_t hour, std::uint8_t minute) {
    return frame({2, minute, hour, day_bit, static_cast<std::uint8_t>(minute + hour + day_bit)});
}

} // namespace halvo::test
