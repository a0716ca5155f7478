// The CP-290 as typed calls over the device seam (AuxDevice), for the companion tools. Each call
// sends one command with one sync and reads its whole reply; nothing else is sent (no status
// request before a direct command, no pauses).
//
// Each call is one exchange (tool/exchange), run by an ExchangeRunner: over a device, a blocking
// runner that writes and reads the seam in turn; in the daemon, its loop.
//
// Failures: a device that does not answer within the seam's read limits, a hung-up line, a reply
// whose checksum is wrong twice running, and a report that does not belong to the command are
// all ToolError with exit code 1 (EXIT_DEVICE). A damaged status reply or upload is asked for
// once more before it is an error.
#pragma once

#include "platform/ports.h"
#include "protocol/event.h"
#include "protocol/replies.h"
#include "protocol/values.h"
#include "tool/client/error.h"
#include "tool/exchange/exchange.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace halvo::tool {

// Command 4's answer.
struct Status {
    std::uint8_t interface_status = 0; // 0: the interface lost its memory (or was never set up)
    std::optional<DAY> day;            // none when the day byte holds no single day bit
    int hour = 0;
    int minute = 0;
    std::optional<HOUSECODE> base_housecode; // none for a code in no row of the table
    std::uint8_t day_bits = 0;
    std::uint8_t base_housecode_code = 0;
};

// Bytes of a long reply read so far, of how many at most.
using Progress = std::function<void(int done, int total)>;

// Runs one exchange to its end and returns its result. The daemon's runs it from its loop.
struct ExchangeRunner {
    virtual ~ExchangeRunner() = default;
    virtual exchange::Result run(exchange::Exchange& ex) = 0;
};

// Monotonic milliseconds, for the exchanges' deadlines.
struct MonotonicClock {
    virtual ~MonotonicClock() = default;
    virtual std::int64_t now_ms() = 0;
};
// std::chrono::steady_clock's.
MonotonicClock& STEADY_CLOCK();

class Client {
  public:
    // Over the device, each exchange run by a blocking runner on `clock`.
    explicit Client(AuxDevice& device, MonotonicClock& clock = STEADY_CLOCK(),
                    exchange::Limits limits = {});
    // Each exchange run by `runner`; a client without a device waits for no report.
    explicit Client(ExchangeRunner& runner, exchange::Limits limits = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Status status();
    // Command 1 for the units of one housecode; returns the device's report of the power-line
    // transmission. `level` (0 brightest .. 15) only with FUNCTION_DIM.
    Report direct(HOUSECODE housecode, UnitSet units, std::uint8_t function, int level = 0);
    // Command 2. Returns the interface status of the acknowledge.
    std::uint8_t set_clock(DAY day, int hour, int minute);
    // Command 0: the device erases every event.
    std::uint8_t set_base_housecode(HOUSECODE housecode);
    // Command 3 for slot 0..127, the event's low bytes as they stand.
    std::uint8_t download(int slot, const TIMER_EVENT& event);
    // Command 3 as a clear.
    std::uint8_t clear(int slot);
    // Command 5: the whole table, its checksum compared. `progress` gets bytes after the status.
    EventTable upload(const Progress& progress = {});
    // Command 7: true when the device reports the test passed. It destroys events and clock.
    bool self_test();

    // Waits up to `ms` for a report the device sends on its own (a timer event ran, a key was
    // pressed). None when nothing came; bytes that are no report are dropped. Throws
    // LINK_ERROR when the line hangs up, for the caller to reopen. Only over a device.
    std::optional<Report> wait_report(int ms);
    // The same, counting in `noise` the bytes dropped: a report that does not come whole, each
    // byte within a short gap of the one before, is noise (the wait ends there, the line is up).
    std::optional<Report> wait_report(int ms, std::size_t& noise);

    // The device the client was made over (std::logic_error for a client over a runner).
    AuxDevice& device();

  private:
    // Runs the request; a result that is not done is the error that names the command, after
    // one more try where `again` (a damaged status reply or upload).
    exchange::Result run(const char* what, const exchange::Request& request, bool again = false);

    AuxDevice* device_ = nullptr;
    MonotonicClock* clock_ = nullptr;
    std::unique_ptr<ExchangeRunner> own_runner_;
    ExchangeRunner& runner_;
    exchange::Limits limits_;
};

} // namespace halvo::tool
