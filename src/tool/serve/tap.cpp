/*
 * Follows each exchange by counting the bytes that pass. write() waits for a run of sync bytes,
 * takes the command byte after it and gathers that command's payload; read() then counts the reply
 * and, at a good acknowledge's status byte, calls acknowledged(), which turns the stored payload
 * into calls on the sink. A direct command stays open until its report is in; other commands are
 * forgotten at their acknowledge.
 */
#include "tool/serve/tap.h"

namespace halvo::serve {

namespace {
constexpr int SYNC_MIN = 5;
} // namespace

// last_command_ is left alone, since the next exchange_starting() still has to name it.
void LineTap::reset() {
    ff_run_ = 0;
    command_ = -1;
    need_ = 0;
    payload_.clear();
    replied_ = 0;
    bad_ack_ = false;
    failed_ = false;
    report_.clear();
}

void LineTap::write(std::uint8_t byte) {
    sink_.line_waits();
    // This comes before line_.write(), so a sink that throws leaves the byte unsent and failed_ as
    // it was. A sync value inside a payload, or later in the same run, starts nothing.
    if (need_ == 0 && byte == SYNC_BYTE && ff_run_ == 0) sink_.exchange_starting(last_command_);
    try {
        line_.write(byte);
    } catch (...) {
        failed_ = true;
        throw;
    }
    if (need_ > 0) {
        payload_.push_back(byte);
        --need_;
        return;
    }
    if (byte == SYNC_BYTE) {
        ++ff_run_;
        return;
    }
    const int length = PAYLOAD_BYTES(byte);
    // A negative length marks a byte that is no command; a shorter sync run is ignored too.
    if (ff_run_ >= SYNC_MIN && length >= 0) {
        command_ = byte;
        last_command_ = byte;
        need_ = static_cast<std::size_t>(length);
        payload_.clear();
        replied_ = 0;
        bad_ack_ = false;
        report_.clear();
    }
    ff_run_ = 0;
}

std::uint8_t LineTap::read(AuxWait wait) {
    sink_.line_waits();
    std::uint8_t byte = 0;
    try {
        byte = line_.read(wait);
    } catch (...) {
        failed_ = true;
        throw;
    }
    if (command_ < 0 || need_ > 0) return byte;
    // The self-test's reply has one byte before its acknowledge.
    const int ack_end =
        command_ == COMMAND_BYTE(Command::SELF_TEST) ? ACK_BYTES + 2 : ACK_BYTES + 1;
    ++replied_;
    // With six 0xFF, replies 1 to 6 are checked and the 7th is the status; for the self-test, 2 to
    // 7 and the 8th.
    if (replied_ < ack_end && replied_ >= ack_end - ACK_BYTES && byte != SYNC_BYTE) bad_ack_ = true;
    if (replied_ == ack_end) {
        if (bad_ack_) {
            sink_.exchange_damaged();
            reset();
            return byte;
        }
        acknowledged();
        sink_.status_seen(byte); // once the exchange was taken
    } else if (replied_ > ack_end && command_ == COMMAND_BYTE(Command::DIRECT)) {
        report_.push_back(byte);
        if (report_.size() == REPORT_BYTES) {
            std::array<std::uint8_t, REPORT_BYTES> bytes{};
            std::copy(report_.begin(), report_.end(), bytes.begin());
            const auto report = DECODE_REPORT(bytes);
            const std::uint8_t level_function = payload_[0];
            // A report that fails here is not told, but the exchange still ends below.
            if (report && report->checksum_ok)
                sink_.direct_report(*report, FUNCTION_OF(level_function) == FUNCTION_DIM
                                                 ? std::optional<int>(LEVEL_OF(level_function))
                                                 : std::nullopt);
            reset();
        }
    }
    return byte;
}

void LineTap::acknowledged() {
    switch (command_) {
    case COMMAND_BYTE(Command::SET_BASE_HOUSECODE):
        sink_.base_housecode_set(payload_[0]);
        sink_.events_erased();
        break;
    case COMMAND_BYTE(Command::SELF_TEST): sink_.self_test_done(); break;
    case COMMAND_BYTE(Command::SET_CLOCK): {
        // The clock's payload: minute, hour, one day bit.
        if (const auto day = DAY_OF_BIT(payload_[2]))
            sink_.clock_set(*day, payload_[1], payload_[0]);
        break;
    }
    case COMMAND_BYTE(Command::DOWNLOAD_EVENT): {
        std::array<std::uint16_t, EVENT_BYTES> fields{};
        for (int i = 0; i < EVENT_BYTES; ++i) fields[static_cast<std::size_t>(i)] = payload_[2 + i];
        TIMER_EVENT event = TIMER_EVENT::of_fields(fields);
        if (event.MODE == MODE_CLEARED) event.MODE = VACANT;
        if (const auto slot = EVENT_NUMBER_OF({payload_[0], payload_[1]}))
            sink_.event_stored(*slot, event);
        break;
    }
    default: break;
    }
    // A direct command keeps its payload, because read() needs payload_[0] when the report is
    // complete.
    if (command_ != COMMAND_BYTE(Command::DIRECT)) reset();
}

} // namespace halvo::serve
