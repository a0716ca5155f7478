// The simulated CP-290, seen from the device's side of the serial line: bytes in from the host,
// bytes out to it, each with the moment it has crossed the line, and the device's own life in
// between (its clock, its timer events, its power-line commands).
//
// Time is whatever the owner says it is: `advance(now)` moves the device to `now` (milliseconds
// on any monotonic scale), running the clock minute by minute and the timer events that fall due.
// No call here sleeps or reads a real clock, so a test can run a week in microseconds; the pty
// host (platform/posix/sim_host/sim_host.h) drives it from the steady clock, the in-process front
// end (sim/simulated_aux.h) from a manual one.
//
// The line: 600 baud, 8N1 in both directions, a byte every 1/60 s, or unpaced (every byte ready
// the moment it is sent). A reply's bytes follow each other at that rate after the device's own
// delays: the power-line transmission of a direct command (about a second) and the self-test.
//
// A report that a timer event (or a fault) wants to send goes out only while no command is in
// progress, from the first sync byte to the last reply byte, so a healthy host never finds one
// inside an exchange. When the host starts to write, whatever the device has not yet got across
// the line is withdrawn: the host has moved on, and a late byte would only be read as the start
// of the next reply.
#pragma once

#include "sim/memory.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvo::sim {

struct Cp290Options {
    bool paced = true;                  // 600 baud; false: every byte ready at once
    Millis self_test_delay_ms = 12'000; // before the self-test's first reply byte
    Millis power_line_ms = 1'000;       // a direct command's transmission, before its report
    Millis frame_timeout_ms = 2'000;    // silence that ends a frame the host left unfinished
    std::uint64_t seed = 290;           // the minutes that SECURITY events pick
};

// Ways to make the device misbehave, for tests. Set the fields directly; the device reads them
// every time it builds a reply. The "reply faults" (short_reply to report_inside_exchange) touch
// the replies to `only_command` (-1: every command), for `replies` replies (-1: all of them; the
// count goes down with each reply touched and the reply faults stop at 0).
struct Faults {
    bool silent = false; // switched off: hears nothing, sends nothing, runs no event

    int short_reply = -1;  // replies end after this many bytes
    int drop_byte = -1;    // this byte of a reply (0: its first) is left out
    int corrupt_byte = -1; // this byte of a reply is sent as corrupt_value instead
    std::uint8_t corrupt_value = 0x00;
    int bad_ack_byte = -1; // this byte (0 to 5) of the six-byte acknowledge is sent as...
    std::uint8_t bad_ack_value = 0x00;
    bool report_inside_exchange = false; // a report (as after a front-panel key) before the reply
    int only_command = -1;
    int replies = -1;

    bool status_zero = false;          // every status byte 0, as after a lost memory
    std::uint8_t self_test_result = 0; // 0 passes

    // Between commands: every `unsolicited_every_ms` (0: never) these bytes go out, or a report
    // as after a front-panel key when they are empty.
    Millis unsolicited_every_ms = 0;
    std::vector<std::uint8_t> unsolicited;

    // For the front ends: the line is hung up (an adapter pulled out) / the device will not open.
    bool hung_up = false;
    bool refuse_open = false;

    // The device's own clock runs fast (positive) or slow by this many ms a day of real time.
    Millis drift_ms_per_day = 0;
    // Until then, a junk byte every `noise_every_ms` on the line, inside replies too.
    Millis noise_until_ms = -1;
    Millis noise_every_ms = 20;
};

struct ClockTime {
    int day = 0; // 0 Monday ... 6 Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// A front-panel key: a function for one or more units of one housecode.
struct PanelPress {
    std::uint8_t housecode = 0x60; // code byte
    std::uint8_t units_1_8 = 0;    // unit u is bit 8 - u
    std::uint8_t units_9_16 = 0;   // unit u is bit 16 - u
    std::uint8_t level_function = FUNCTION_ON;
    bool operator==(const PanelPress&) const = default;
};

// Reads a control line: "press A3 on", "press B1-4 off", "press C2,5,9-10 dim 7" (the level 0
// brightest to 15 dimmest, 0 when left out). Letters and words in either case. None with the
// reason in `error` for anything else.
std::optional<PanelPress> parse_press(std::string_view line, std::string& error);

// What the control channel can do besides a key: the power cut and back, the clock moved, noise.
struct PowerSwitch {
    bool on = false;
    bool operator==(const PowerSwitch&) const = default;
};
struct ClockShift {
    Millis ms = 0; // forward when positive
    bool operator==(const ClockShift&) const = default;
};
struct LineNoise {
    Millis ms = 0;
    bool operator==(const LineNoise&) const = default;
};
using ControlAction = std::variant<PanelPress, PowerSwitch, ClockShift, LineNoise>;
// A control line: a key (parse_press), "power off", "power on", "clock +10m" / "clock -90s" /
// "clock +2h", "noise 5s" (s, m or h; "noise" at most an hour, "clock" at most a week). None with
// the reason in `error`.
std::optional<ControlAction> parse_control(std::string_view line, std::string& error);

class Cp290 {
  public:
    using LogSink = std::function<void(const std::string&)>;
    using SaveSink = std::function<void(const DeviceMemory&)>;

    explicit Cp290(Cp290Options options = {});

    // Moves the device's time to `now`; an earlier `now` is ignored.
    void advance(Millis now);
    Millis now() const { return now_; }
    // The next moment at which the device does something of its own accord (a byte crossing the
    // line, a clock minute, an unfinished frame given up). Never earlier than now().
    Millis next_wakeup() const;
    // The clock moves on by `ms` without the device acting: the simulator was not running while
    // the device, on its battery, kept time. One-day events whose day passed are vacated.
    void let_time_pass(Millis ms);

    // A byte from the host, at now().
    void receive(std::uint8_t byte);
    // True when a byte has crossed the line to the host by now().
    bool output_ready() const;
    // The byte that output_ready() announces, left in place / taken. Only after output_ready().
    std::uint8_t peek_output() const;
    std::uint8_t take_output();
    // When the next byte will have crossed the line, if one is on its way.
    std::optional<Millis> next_output_time() const;
    // From the first sync byte of a command to the last byte of its reply.
    bool command_in_progress() const;

    // Bytes to send between commands (noise, a report), as soon as no command is in progress.
    void send_unsolicited(std::vector<std::uint8_t> bytes);

    // A key of the front panel: the device sends the power-line command at once (the modules
    // follow it) and then its report, between commands as every report. A silent device does
    // nothing.
    void press(const PanelPress& key);

    // The mains is cut: the device hears nothing, sends nothing and runs no event; what it was
    // sending is lost. Its clock goes on, on the battery.
    void power_off();
    // The mains is back. With a battery the memory and the clock are kept; without one (or a flat
    // one) the memory is lost as after a power cut: status 0, every place vacant, the clock at
    // Monday 00:00, the base housecode as from the box. The modules keep their state.
    void power_on(bool battery);
    bool powered() const { return powered_; }
    // The clock set forward or back by `ms` with nothing run for the minutes passed over.
    void shift_clock(Millis ms);
    // Junk on the line for `ms` from now (Faults::noise_until_ms).
    void noise_for(Millis ms);

    // The 12-byte report of a power-line command, as the device would send it now.
    std::vector<std::uint8_t> report(std::uint8_t housecode, std::uint8_t units_1_8,
                                     std::uint8_t units_9_16, std::uint8_t level_function) const;

    const DeviceMemory& memory() const { return memory_; }
    // Replaces the memory (a state file read at start). Saves nothing.
    void load(const DeviceMemory& memory);
    // Called after every change of the memory (not for the clock's running).
    void on_save(SaveSink sink) { save_ = std::move(sink); }
    // One line per command received and per power-line action ("A1 ON",
    // "timer event 5: A1 A3 A10 ON").
    void on_log(LogSink sink) { log_ = std::move(sink); }

    // The status byte an acknowledge would carry now.
    std::uint8_t status() const;
    std::uint8_t base_housecode() const { return memory_.base_housecode; }
    ClockTime clock() const;
    const EventRecord& event(int place) const { return memory_.events.at(place); }
    // `letter` 'A' to 'P', `unit` 1 to 16.
    const Module& module(char letter, int unit) const;

    Faults& faults() { return faults_; }
    const Faults& faults() const { return faults_; }
    const Cp290Options& options() const { return options_; }

  private:
    struct Out {
        std::uint8_t value;
        std::int64_t ready; // in thirds of a millisecond: a byte takes exactly 50 at 600 baud
        bool reply;
    };
    struct Planned { // a reply byte before it is queued
        std::uint8_t value;
        Millis delay; // the device's own wait before this byte starts
    };

    void execute();
    void reply(std::vector<Planned> bytes);
    std::vector<Planned> shape(std::vector<Planned> bytes, int ack_start);
    void queue(const std::vector<Planned>& bytes, bool is_reply);
    void withdraw_undelivered();
    void release_pending();
    // Moves now() to `now` and the clock with it (its drift included); returns how far the clock
    // moved.
    Millis move_clock_to(Millis now);
    // The real time until the clock has moved `clock_ms` on, its drift included.
    Millis real_ms_for(Millis clock_ms) const;
    void send_noise();
    void on_minute();
    void vacate_one_day_events(int ended_day);
    void run_event(int place);
    std::string power_line(std::uint8_t housecode, std::uint8_t units_1_8, std::uint8_t units_9_16,
                           std::uint8_t level_function);
    int security_minute(int place) const;
    bool frame_open() const { return ff_run_ > 0 || need_ > 0; }
    void log(const std::string& line);
    void changed();

    std::vector<Planned> ack() const;
    void command_0();
    void command_1();
    void command_2();
    void command_3();
    void command_4();
    void command_5();
    void command_7();

    Cp290Options options_;
    Faults faults_;
    DeviceMemory memory_;
    LogSink log_;
    SaveSink save_;

    Millis now_ = 0;
    bool powered_ = true;
    Millis drift_rest_ = 0; // the part of a drifted ms not yet on the clock, in ms x ms/day
    Millis next_noise_ = -1;
    std::uint64_t noise_bytes_ = 0;
    std::uint64_t day_serial_ = 0; // days the clock has rolled over, for SECURITY minutes

    // Reception.
    int ff_run_ = 0;
    std::uint8_t command_ = 0;
    std::size_t need_ = 0; // payload bytes still to come; 0: waiting for a sync
    std::vector<std::uint8_t> payload_;
    Millis last_byte_at_ = 0;

    // Transmission.
    std::deque<Out> out_;
    std::int64_t line_free_ = 0; // thirds of a ms: when the last queued byte has crossed
    std::size_t reply_bytes_ = 0;
    std::deque<std::vector<std::uint8_t>> pending_;
    Millis next_unsolicited_ = -1;
};

} // namespace halvo::sim
