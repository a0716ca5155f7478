/*
 * Runs one command to the interface and its reply as a state machine that does no input or output
 * itself. A Request factory builds the bytes; the caller then calls begin, sends what to_write
 * gives, reports it with wrote, hands received bytes to feed and calls expire once deadline_ms is
 * reached. The phase goes from IDLE through WRITING, the self-test's extra byte where there is
 * one, ACK, and DATA for replies that carry more, to ENDED. The now_ms values must all come from
 * one clock.
 */
#include "tool/exchange/exchange.h"

#include <algorithm>
#include <utility>

namespace halvo::exchange {

namespace {

constexpr std::uint8_t SELF_TEST_PASSED = 0;

// The bytes in the order they go out: the sync bytes, the command byte, then the payload, which
// may be empty.
std::vector<std::uint8_t> frame(Command command, std::span<const std::uint8_t> payload = {}) {
    std::vector<std::uint8_t> bytes(SYNC_BYTES, SYNC_BYTE);
    bytes.push_back(COMMAND_BYTE(command));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

template <std::size_t N>
std::vector<std::uint8_t> frame(Command command, const std::array<std::uint8_t, N>& payload) {
    return frame(command, std::span<const std::uint8_t>(payload.data(), payload.size()));
}

// A wait in words: "10 s", "1.5 s", "250 ms".
std::string duration(std::int64_t ms) {
    if (ms < 1000) return std::to_string(ms) + " ms";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    // Whole tenths with the point put before the last digit: 1500 gives 15, then 1.5; 1250 gives
    // 12, then 1.2, cut and not rounded.
    std::string tenths = std::to_string(ms / 100);
    tenths.insert(tenths.size() - 1, ".");
    return tenths + " s";
}

// The most bytes still to come: every place not yet read taken as occupied, and the checksum.
int upload_bytes_left(const UploadReader& reader) {
    if (reader.done()) return 0;
    if (reader.slot() >= EVENT_SLOTS) return 1;
    return (EVENT_SLOTS - reader.slot()) * EVENT_BYTES - reader.slot_bytes() + 1;
}

} // namespace

Request Request::status() {
    Request r;
    r.op = Op::STATUS;
    r.bytes = frame(Command::REQUEST_STATUS);
    return r;
}

Request Request::direct(HOUSECODE housecode, UnitSet units, std::uint8_t function, int level) {
    Request r;
    r.op = Op::DIRECT;
    r.housecode = housecode;
    // Kept in the request because take_data compares it, with the units, to the report that comes
    // back.
    r.housecode_code = HOUSECODE_CODE_OF(housecode);
    r.units = units;
    r.function = function;
    r.level = level;
    r.bytes =
        frame(Command::DIRECT, DIRECT_PAYLOAD(LEVEL_FUNCTION_OF(level, function), r.housecode_code,
                                              units.units_9_16(), units.units_1_8()));
    return r;
}

Request Request::set_clock(DAY day, int hour, int minute) {
    Request r;
    r.op = Op::SET_CLOCK;
    r.day = day;
    r.hour = hour;
    r.minute = minute;
    // The payload takes the minute before the hour. Both are narrowed to a byte, so they must be
    // in range on arrival.
    r.bytes =
        frame(Command::SET_CLOCK, CLOCK_PAYLOAD(static_cast<std::uint8_t>(minute),
                                                static_cast<std::uint8_t>(hour), DAY_BIT(day)));
    return r;
}

Request Request::set_base_housecode(HOUSECODE housecode) {
    Request r;
    r.op = Op::SET_BASE_HOUSECODE;
    r.housecode = housecode;
    r.housecode_code = HOUSECODE_CODE_OF(housecode);
    r.bytes = frame(Command::SET_BASE_HOUSECODE, std::array<std::uint8_t, 1>{r.housecode_code});
    return r;
}

Request Request::download(int slot, const TIMER_EVENT& event) {
    Request r;
    r.op = Op::DOWNLOAD;
    r.slot = slot;
    r.event = event;
    r.bytes = frame(Command::DOWNLOAD_EVENT, DOWNLOAD_PAYLOAD(slot, event));
    return r;
}

Request Request::clear(int slot) {
    Request r;
    r.op = Op::CLEAR;
    r.slot = slot;
    r.event = TIMER_EVENT{MODE_CLEARED, 0, 0, 0, 0, 0, 0, 0};
    r.bytes = frame(Command::DOWNLOAD_EVENT, CLEAR_PAYLOAD(slot));
    return r;
}

Request Request::upload() {
    Request r;
    r.op = Op::UPLOAD;
    r.bytes = frame(Command::UPLOAD_EVENTS);
    return r;
}

Request Request::self_test() {
    Request r;
    r.op = Op::SELF_TEST;
    r.bytes = frame(Command::SELF_TEST);
    return r;
}

// The acknowledge is ACK_BYTES of 0xFF and one status byte. A self-test sends one byte ahead of
// it; commands answered by the acknowledge alone fall to the default.
int REPLY_MAX_BYTES(Op op) {
    constexpr int ACK = ACK_BYTES + 1;
    switch (op) {
    case Op::STATUS: return ACK + STATUS_REPLY_BYTES;
    case Op::DIRECT: return ACK + REPORT_BYTES;
    case Op::UPLOAD: return ACK + UPLOAD_MAX_BYTES;
    case Op::SELF_TEST: return 1 + ACK;
    default: return ACK;
    }
}

// The budget for the whole exchange: the wait for the first byte, one more reply_ms, and the line
// time of the command and its longest reply.
std::int64_t OVERALL_MS(const Request& request, const Limits& limits) {
    const std::int64_t first = request.op == Op::SELF_TEST ? limits.self_test_ms : limits.reply_ms;
    const auto bytes =
        static_cast<std::int64_t>(request.bytes.size()) + REPLY_MAX_BYTES(request.op);
    return first + limits.reply_ms + LINE_MS(bytes);
}

Exchange::Exchange(Request request, Limits limits)
    : request_(std::move(request)), limits_(limits) {}

// Works once: a second call, or one after the end, changes nothing. The overall deadline is fixed
// here and no later byte moves it.
void Exchange::begin(std::int64_t now_ms) {
    if (phase_ != Phase::IDLE) return;
    end_by_ = now_ms + OVERALL_MS(request_, limits_);
    phase_ = Phase::WRITING;
    // With nothing to write, no call to wrote need follow, so the move to the reply phase is made
    // here.
    if (request_.bytes.empty()) wrote(0, now_ms);
}

std::span<const std::uint8_t> Exchange::to_write() const {
    if (phase_ != Phase::WRITING) return {};
    return std::span<const std::uint8_t>(request_.bytes).subspan(written_);
}

// Stays true after the exchange has ended if all bytes went out; an end in mid-write leaves it
// false.
bool Exchange::written() const {
    return phase_ != Phase::IDLE && phase_ != Phase::WRITING && written_ == request_.bytes.size();
}

std::int64_t Exchange::first_wait_ms() const {
    return request_.op == Op::SELF_TEST ? limits_.self_test_ms : limits_.reply_ms;
}

void Exchange::wrote(std::size_t count, std::int64_t now_ms) {
    if (phase_ != Phase::WRITING) return;
    written_ += std::min(count, request_.bytes.size() - written_);
    // Once more than the sync bytes are out, the command byte has gone, so the interface may act
    // on it even if the exchange then fails.
    if (written_ > static_cast<std::size_t>(SYNC_BYTES)) result_.sent = true;
    if (written_ < request_.bytes.size()) return;
    phase_ = request_.op == Op::SELF_TEST ? Phase::SELF_TEST_BYTE : Phase::ACK;
    byte_by_ = now_ms + first_wait_ms();
}

bool Exchange::awaiting_self_test() const {
    return phase_ == Phase::SELF_TEST_BYTE;
}

std::int64_t Exchange::deadline_ms() const {
    switch (phase_) {
    case Phase::IDLE:
    case Phase::ENDED: return NO_DEADLINE;
    case Phase::WRITING: return end_by_;
    // byte_by_ moves on as reply bytes come and end_by_ does not, so a slow trickle of bytes
    // cannot keep the exchange open.
    default: return std::min(byte_by_, end_by_);
    }
}

void Exchange::expire(std::int64_t now_ms) {
    if (phase_ == Phase::IDLE || phase_ == Phase::ENDED) return;
    // Checked first, so when both deadlines have passed the message is the overall one.
    if (now_ms >= end_by_) {
        end(Outcome::NOT_RESPONDING,
            "the interface's reply did not end within " + duration(OVERALL_MS(request_, limits_)));
    } else if (phase_ != Phase::WRITING && now_ms >= byte_by_) {
        const bool self_test = phase_ == Phase::SELF_TEST_BYTE;
        end(Outcome::NOT_RESPONDING,
            std::string(self_test ? "the self-test did not end within "
                                  : "the interface did not answer within ") +
                duration(self_test ? limits_.self_test_ms : limits_.reply_ms));
    }
}

// Returns how many bytes were used. It stops when the exchange ends, so bytes after the reply are
// left to the caller; before begin it takes none.
std::size_t Exchange::feed(std::span<const std::uint8_t> bytes, std::int64_t now_ms) {
    std::size_t taken = 0;
    if (phase_ == Phase::IDLE) return 0;
    for (const std::uint8_t byte : bytes) {
        if (done()) break;
        // A byte at exactly the deadline is still taken, while expire at that same moment ends the
        // exchange. Feed what has arrived before calling expire.
        if (now_ms > deadline_ms()) {
            expire(now_ms);
            break;
        }
        ++taken;
        take(byte, now_ms);
    }
    return taken;
}

// One count covers stray bytes during writing and before the acknowledge. Exactly noise_bytes of
// them are tolerated; the next one ends the exchange.
void Exchange::noise() {
    ++result_.noise;
    if (result_.noise > limits_.noise_bytes)
        end(Outcome::DAMAGED,
            "the line held more than " + std::to_string(limits_.noise_bytes) + " bytes of noise");
}

void Exchange::take(std::uint8_t byte, std::int64_t now_ms) {
    switch (phase_) {
    case Phase::WRITING: noise(); return; // the interface answers only after the command
    case Phase::SELF_TEST_BYTE:
        // The one byte that says the test is done; its value tells nothing.
        phase_ = Phase::ACK;
        break;
    case Phase::ACK:
        // Until the first 0xFF other bytes are skipped as noise; after it, a wrong byte within the
        // acknowledge ends the exchange.
        if (ack_ff_ == 0 && byte != SYNC_BYTE) {
            noise();
            break;
        }
        if (ack_ff_ < ACK_BYTES) {
            if (byte != SYNC_BYTE) {
                end(Outcome::DAMAGED,
                    "the acknowledge held " + std::to_string(byte) + " in place of 255");
                return;
            }
            ++ack_ff_;
            break;
        }
        // With ACK_BYTES of 0xFF seen, the next byte is the status whatever its value, 0xFF too.
        result_.status = byte;
        result_.acknowledged = true;
        switch (request_.op) {
        case Op::STATUS:
        case Op::DIRECT: phase_ = Phase::DATA; break;
        case Op::UPLOAD:
            // The table comes first because the reader is built on it, and both must last until
            // the upload's final byte.
            table_ = std::make_unique<EventTable>(VACANT_TABLE());
            reader_ = std::make_unique<UploadReader>(*table_);
            phase_ = Phase::DATA;
            break;
        case Op::SELF_TEST:
            // A failed test also ends as DONE; self_test_passed tells the two apart.
            result_.self_test_passed = byte == SELF_TEST_PASSED;
            end(Outcome::DONE, {});
            return;
        default: end(Outcome::DONE, {}); return;
        }
        break;
    case Phase::DATA: take_data(byte); break;
    default: return;
    }
    // Noise skipped before the acknowledge gets here too and restarts the wait for the next byte;
    // stray bytes during writing return earlier and do not.
    if (!done()) byte_by_ = now_ms + limits_.reply_ms;
}

void Exchange::take_data(std::uint8_t byte) {
    if (request_.op == Op::UPLOAD) {
        reader_->take(byte);
        ++upload_done_;
        // The total is what has come plus the most that can still follow, so it may shrink as the
        // upload goes on.
        if (request_.progress)
            request_.progress(upload_done_, upload_done_ + upload_bytes_left(*reader_));
        if (!reader_->done()) return;
        if (!reader_->checksum_matches()) {
            end(Outcome::BAD_CHECKSUM, "the upload's checksum is wrong");
            return;
        }
        // Copied out only after the checksum matched, so a damaged upload leaves no table in the
        // result.
        result_.table = *table_;
        end(Outcome::DONE, {});
        return;
    }
    reply_.push_back(byte);
    if (request_.op == Op::STATUS) {
        if (reply_.size() < static_cast<std::size_t>(STATUS_REPLY_BYTES)) return;
        const StatusReply reply = StatusReply::of_bytes(
            std::span<const std::uint8_t, STATUS_REPLY_BYTES>(reply_.data(), STATUS_REPLY_BYTES));
        if (!reply.checksum_matches()) {
            end(Outcome::BAD_CHECKSUM, "the status reply's checksum is wrong");
            return;
        }
        result_.status_reply = reply;
        end(Outcome::DONE, {});
        return;
    }
    // DIRECT: the report of the transmission, six 0xFF first.
    if (reply_.size() < static_cast<std::size_t>(REPORT_BYTES)) return;
    const auto report =
        DECODE_REPORT(std::span<const std::uint8_t, REPORT_BYTES>(reply_.data(), REPORT_BYTES));
    if (!report || !report->checksum_ok) {
        end(Outcome::DAMAGED, "the report of the transmission is damaged");
        return;
    }
    // Housecode and units decide whether the report belongs to this request; on a mismatch it is
    // not stored.
    if (report->housecode_code != request_.housecode_code || report->units != request_.units) {
        end(Outcome::DAMAGED, "the interface reported another transmission");
        return;
    }
    result_.report = report;
    end(Outcome::DONE, {});
}

// The first outcome stays, so line_down, no_answer or stop after the end change nothing.
void Exchange::end(Outcome outcome, std::string what) {
    if (done()) return;
    phase_ = Phase::ENDED;
    result_.outcome = outcome;
    result_.what = std::move(what);
}

void Exchange::line_down(const std::string& why) {
    end(Outcome::LINE_DOWN, why);
}

void Exchange::no_answer(const std::string& why) {
    end(Outcome::NOT_RESPONDING, why);
}

void Exchange::stop() {
    end(Outcome::STOPPED, "stopped");
}

} // namespace halvo::exchange
