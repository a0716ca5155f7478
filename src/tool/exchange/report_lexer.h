// The reader of the reports the interface sends on its own between commands (a timer event ran,
// a front-panel key was pressed): fed the line's bytes one at a time with the time each came, it
// finds the 12-byte reports among them and counts the rest as noise. No I/O and no clock.
//
// A report is six 0xFF, a status byte (anything but 0xFF) and five bytes, the last their
// checksum. Every byte of a report follows the one before within REPORT_BYTE_GAP_MS; a report
// that stops short (a gap, then a byte or expire()) is noise, every byte of it, and so is one
// that came whole and does not add up. A byte that cannot begin or continue a report is noise at
// once, with the 0xFF before it; more than six 0xFF in a row push the first ones out as noise. So
// at most a report's bytes are ever held, whatever the line sends.
//
//     ReportLexer lexer;
//     if (lexer.feed(byte, now) == Lexed::REPORT) handle(lexer.report());
//     ... once lexer.deadline_ms() has come: lexer.expire(now);
#pragma once

#include "protocol/replies.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvo::exchange {

// The longest gap between two bytes of one report: they follow one another on the line.
inline constexpr int REPORT_BYTE_GAP_MS = 200;

enum class Lexed {
    MORE,       // the byte was taken: part of what may be a report, or noise
    REPORT,     // the byte ended a report: report() holds it
    BAD_REPORT, // the byte ended twelve bytes that make no report (a wrong checksum): noise
};

class ReportLexer {
  public:
    // Takes one byte that came at `now_ms`. What was half read before a gap is noise first.
    Lexed feed(std::uint8_t byte, std::int64_t now_ms);
    // The last report found.
    const Report& report() const { return report_; }

    // By when the next byte of a half report must come; INT64_MAX when none is half read.
    std::int64_t deadline_ms() const;
    // Once deadline_ms() has come: what was half read is noise.
    void expire(std::int64_t now_ms);
    // The input ends here: what was half read is noise.
    void flush();

    // Bytes held of a report begun (at most REPORT_BYTES).
    std::size_t buffered() const { return static_cast<std::size_t>(run_) + held_; }
    bool pending() const { return buffered() > 0; }
    // Bytes dropped as noise since the lexer was made.
    std::size_t noise() const { return noise_; }
    // Reports found since the lexer was made.
    std::size_t reports() const { return reports_; }

  private:
    void drop_pending();

    int run_ = 0;                                               // 0xFF in a row, at most ACK_BYTES
    std::array<std::uint8_t, REPORT_BYTES - ACK_BYTES> rest_{}; // the status and what follows
    std::size_t held_ = 0;                                      // of rest_
    std::int64_t last_ms_ = 0;                                  // when the last byte held came
    std::size_t noise_ = 0;
    std::size_t reports_ = 0;
    Report report_{};
};

} // namespace halvo::exchange
