/*
 * Sorts a byte stream into reports and noise with two counters: run_ for the leading 0xFF, held_
 * for what is stored from the status byte on. A byte fed stays pending until it becomes part of a
 * report or is added to noise_.
 */
#include "tool/exchange/report_lexer.h"

#include <cstdint>

namespace halvo::exchange {

void ReportLexer::drop_pending() {
    noise_ += buffered();
    run_ = 0;
    held_ = 0;
}

Lexed ReportLexer::feed(std::uint8_t byte, std::int64_t now_ms) {
    // Tested before last_ms_ moves. A gap of exactly 200 ms still continues the report, unless
    // expire() ran first.
    if (pending() && now_ms - last_ms_ > REPORT_BYTE_GAP_MS) drop_pending();
    last_ms_ = now_ms;
    // From the status byte on, 0xFF is plain data.
    if (held_ > 0) {
        rest_[held_++] = byte;
        if (held_ < rest_.size()) return Lexed::MORE;
        std::array<std::uint8_t, REPORT_BYTES> bytes{};
        for (int i = 0; i < ACK_BYTES; ++i) bytes[static_cast<std::size_t>(i)] = SYNC_BYTE;
        for (std::size_t i = 0; i < rest_.size(); ++i) bytes[ACK_BYTES + i] = rest_[i];
        const auto report = DECODE_REPORT(bytes);
        if (!report || !report->checksum_ok) {
            drop_pending();
            return Lexed::BAD_REPORT;
        }
        run_ = 0;
        held_ = 0;
        report_ = *report;
        ++reports_;
        return Lexed::REPORT;
    }
    if (byte == SYNC_BYTE) {
        if (run_ == ACK_BYTES)
            ++noise_; // the oldest of seven 0xFF cannot open a report
        else
            ++run_;
        return Lexed::MORE;
    }
    if (run_ == ACK_BYTES) {
        rest_[held_++] = byte; // the status byte
        return Lexed::MORE;
    }
    // 0x10 after four 0xFF adds five.
    noise_ += static_cast<std::size_t>(run_) + 1;
    run_ = 0;
    return Lexed::MORE;
}

std::int64_t ReportLexer::deadline_ms() const {
    return pending() ? last_ms_ + REPORT_BYTE_GAP_MS : INT64_MAX;
}

void ReportLexer::expire(std::int64_t now_ms) {
    if (pending() && now_ms >= deadline_ms()) drop_pending();
}

void ReportLexer::flush() {
    drop_pending();
}

} // namespace halvo::exchange
