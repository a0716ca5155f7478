// The line as the daemon's commands use it, watched: every byte passes through unchanged, and
// what the commands do to the interface is told to a sink as it is acknowledged: a direct
// command's report (with the level the command sent), an event stored or cleared, every event
// erased, the clock set, and the status byte of every acknowledge. So the daemon's states and its
// copy of the event table follow whatever command ran, without re-reading the device. An
// acknowledge that is no acknowledge, or an exchange left unfinished, is told too: then the
// device may or may not have taken the command. The sink also hears of each byte's wait (for the
// daemon's other work while the line is busy) and of each exchange about to begin (where a stop
// may end the command: before any byte of that exchange is sent).
#pragma once

#include "platform/ports.h"
#include "protocol/event.h"
#include "protocol/replies.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace halvo::serve {

struct TapSink {
    virtual ~TapSink() = default;
    virtual void direct_report(const Report& report, std::optional<int> dim) = 0;
    virtual void event_stored(int slot, const TIMER_EVENT& event) = 0;
    virtual void events_erased() = 0; // a new base housecode
    // The base housecode's code a command set, told just before its events_erased().
    virtual void base_housecode_set(std::uint8_t code) { (void)code; }
    virtual void self_test_done() { events_erased(); }
    virtual void clock_set(int day, int hour, int minute) = 0;
    // The first sync byte of an exchange is about to go; `previous_command`: the command byte of
    // the exchange before it since new_job(), or -1. May throw to keep the exchange from starting.
    virtual void exchange_starting(int previous_command) { (void)previous_command; }
    // Before each byte read or written, and each wait for input.
    virtual void line_waits() {}
    // The status byte of an acknowledge (0: the interface lost its memory).
    virtual void status_seen(std::uint8_t status) { (void)status; }
    // An acknowledge whose six 0xFF were not: whether the command was taken is unknown.
    virtual void exchange_damaged() {}
};

class LineTap : public AuxDevice {
  public:
    LineTap(AuxDevice& line, TapSink& sink) : line_(line), sink_(sink) {}

    bool open(std::string_view name, std::string& error) override {
        reset();
        return line_.open(name, error);
    }
    void close() override {
        reset();
        line_.close();
    }
    std::uint8_t read(AuxWait wait) override;
    void write(std::uint8_t byte) override;
    bool input_waiting() override {
        sink_.line_waits();
        return line_.input_waiting();
    }
    bool wait_input(int ms) override {
        sink_.line_waits();
        return line_.wait_input(ms);
    }

    // Between commands: what the tap has half seen is forgotten.
    void reset();
    // A new command begins: it has had no exchange yet.
    void new_job() {
        reset();
        last_command_ = -1;
    }
    // A command was sent whose acknowledge (or report) has not been read whole, or the line
    // failed under a command.
    bool midway() const { return command_ >= 0 || failed_; }

  private:
    void acknowledged();

    AuxDevice& line_;
    TapSink& sink_;
    int ff_run_ = 0;
    int command_ = -1;      // the command whose payload or reply is on the line
    int last_command_ = -1; // the last command byte sent since new_job()
    std::size_t need_ = 0;  // payload bytes still to come
    std::vector<std::uint8_t> payload_;
    int replied_ = 0; // reply bytes read since the payload
    bool bad_ack_ = false;
    bool failed_ = false;
    std::vector<std::uint8_t> report_;
};

} // namespace halvo::serve
