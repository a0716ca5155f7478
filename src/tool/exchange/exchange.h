// One exchange with the interface as a state machine: a command's bytes out, its reply in, with
// no I/O and no clock of its own. The owner of the line begins it, writes what to_write() holds,
// feeds what the line gives as it comes, and calls expire() once deadline_ms() has passed; the
// exchange ends with a result: done (the status byte and the data), or not responding, damaged,
// a bad checksum, the line down, or stopped.
//
// Bytes are taken one at a time. What the interface sends is bounded: a reply has its length,
// and bytes that cannot belong to it (junk before the acknowledge, a byte every 20 ms) count as
// noise, capped per exchange (Limits::noise_bytes) and by the exchange's deadline, so a chattering
// line ends the exchange with "damaged" or "not responding" and never keeps it open.
//
// Noise: every byte fed before the command is wholly written (the interface answers only after
// it), and every byte that is not 0xFF while the acknowledge's first 0xFF is awaited. Once the
// acknowledge has begun, a byte that is not 0xFF in its place is damage, not noise ("the
// acknowledge held N in place of 255"); the data after the status byte is read as it comes.
//
// Time: a byte is in time when fed at or before deadline_ms(); expire() at or after it ends the
// exchange. The first byte of the reply may come up to Limits::reply_ms after the command is
// written (the self-test's first, self_test_ms), each later byte up to reply_ms after the one
// before, and the whole exchange must end by its overall deadline, counted from begin():
//     first wait + reply_ms + LINE_MS(bytes written + the longest reply)
// where LINE_MS is twice the time the bytes take at 600 baud, ten bits a byte (reply_ms once more
// covers a direct command's power-line transmission, between its acknowledge and its report).
// So a line that gives a byte every 20 ms ends the exchange at its noise cap or its deadline.
//
//     Exchange ex(Request::status());
//     ex.begin(now);
//     while (!ex.done()) { write(ex.to_write()); ex.wrote(n, now); ex.feed(bytes, now); ... }
//     ex.result();
#pragma once

#include "protocol/event.h"
#include "protocol/replies.h"
#include "protocol/values.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvo::exchange {

enum class Op { STATUS, DIRECT, SET_CLOCK, SET_BASE_HOUSECODE, DOWNLOAD, CLEAR, UPLOAD, SELF_TEST };

// What one exchange sends, and what it then expects.
struct Request {
    Op op = Op::STATUS;
    std::vector<std::uint8_t> bytes; // the sync, the command byte and its payload, as sent
    // DIRECT: the transmission the report must be of; the level sent (0 brightest .. 15).
    std::uint8_t housecode_code = 0;
    UnitSet units;
    std::uint8_t function = 0;
    int level = 0;
    // DOWNLOAD, CLEAR: the slot, and the event stored (CLEAR: a vacant one).
    int slot = -1;
    TIMER_EVENT event{};
    // SET_CLOCK: the time set. SET_BASE_HOUSECODE: the housecode.
    int day = 0, hour = 0, minute = 0;
    HOUSECODE housecode = HOUSECODE::A;
    // UPLOAD: bytes read so far of how many at most, after each byte.
    std::function<void(int done, int total)> progress;

    static Request status();
    static Request direct(HOUSECODE housecode, UnitSet units, std::uint8_t function, int level = 0);
    static Request set_clock(DAY day, int hour, int minute);
    static Request set_base_housecode(HOUSECODE housecode);
    static Request download(int slot, const TIMER_EVENT& event);
    static Request clear(int slot);
    static Request upload();
    static Request self_test();
};

enum class Outcome {
    RUNNING,
    DONE,
    NOT_RESPONDING, // a byte did not come within its wait, or the exchange's deadline passed
    DAMAGED,      // an acknowledge that was none, a report of another transmission, too much noise
    BAD_CHECKSUM, // a reply came whole and did not add up (the caller may ask once more)
    LINE_DOWN,    // the line failed under it (line_down())
    STOPPED,      // stop() before it was done
};

struct Result {
    Outcome outcome = Outcome::RUNNING;
    std::string what;          // the fault in words, for the error that names the command
    std::uint8_t status = 0;   // the acknowledge's status byte, once it came
    bool acknowledged = false; // the acknowledge came whole
    bool sent = false;         // the command byte went out: the interface may have taken it
    std::size_t noise = 0;     // bytes dropped as noise
    std::optional<StatusReply> status_reply; // STATUS
    std::optional<Report> report;            // DIRECT
    std::optional<EventTable> table;         // UPLOAD
    bool self_test_passed = false;           // SELF_TEST
};

// How long each wait may be, in ms, and how much noise an exchange takes before it is damaged.
struct Limits {
    int reply_ms = 10'000;        // the longest wait for any byte of a reply
    int self_test_ms = 30'000;    // the longest wait for the self-test's first byte
    std::size_t noise_bytes = 64; // more than this is damage
};

// Twice the time `bytes` take on the line at 600 baud, ten bits a byte, rounded up.
inline constexpr std::int64_t LINE_MS(std::int64_t bytes) {
    return (bytes * 2 * 10 * 1000 + 599) / 600;
}
// The most bytes the interface sends in answer to `op`: the acknowledge and what follows it.
int REPLY_MAX_BYTES(Op op);
// The overall deadline of an exchange of `request`, in ms after begin().
std::int64_t OVERALL_MS(const Request& request, const Limits& limits);

inline constexpr std::int64_t NO_DEADLINE = INT64_MAX;

class Exchange {
  public:
    explicit Exchange(Request request, Limits limits = {});

    // Starts the exchange at `now_ms`: the overall deadline runs from here.
    void begin(std::int64_t now_ms);
    // The bytes still to be written, and how many of them went out.
    std::span<const std::uint8_t> to_write() const;
    void wrote(std::size_t count, std::int64_t now_ms);
    // Takes bytes from the line; returns how many it took (once done, what follows is not its:
    // a report the interface sent after it, for the line's own reader).
    std::size_t feed(std::span<const std::uint8_t> bytes, std::int64_t now_ms);
    // The time by which the next thing must happen (a byte, the end); expire() once it has come.
    // NO_DEADLINE before begin() and once done.
    std::int64_t deadline_ms() const;
    void expire(std::int64_t now_ms);
    // Ends the exchange from outside: the line failed (LINE_DOWN), the driver's own wait for a
    // byte ran out (NOT_RESPONDING), the owner gave it up (STOPPED). `why` becomes the result's
    // words. Nothing once done.
    void line_down(const std::string& why);
    void no_answer(const std::string& why);
    void stop();

    // The next byte awaited is the self-test's first, which comes only when the test is done (a
    // blocking driver's read waits the longer limit for it).
    bool awaiting_self_test() const;
    // Everything is written; what is fed now is the reply (or noise).
    bool written() const;

    bool done() const { return result_.outcome != Outcome::RUNNING; }
    const Result& result() const { return result_; }
    const Request& request() const { return request_; }

  private:
    enum class Phase { IDLE, WRITING, SELF_TEST_BYTE, ACK, DATA, ENDED };
    void take(std::uint8_t byte, std::int64_t now_ms);
    void take_data(std::uint8_t byte);
    void noise();
    void end(Outcome outcome, std::string what);
    std::int64_t first_wait_ms() const;

    Request request_;
    Limits limits_;
    Result result_;
    Phase phase_ = Phase::IDLE;
    std::size_t written_ = 0;
    std::int64_t byte_by_ = 0;        // the next byte's deadline, once written
    std::int64_t end_by_ = 0;         // the overall deadline
    int ack_ff_ = 0;                  // 0xFF of the acknowledge read so far
    std::vector<std::uint8_t> reply_; // a status reply's or report's bytes after the status
    // The upload's table and its reader, on the heap so that the exchange can be moved.
    std::unique_ptr<EventTable> table_;
    std::unique_ptr<UploadReader> reader_;
    int upload_done_ = 0;
};

} // namespace halvo::exchange
