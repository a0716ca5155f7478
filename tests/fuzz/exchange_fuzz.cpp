// One exchange with the interface fed whatever the line gives, on a clock the input drives: the
// parser of the interface's answers for every command.
//
// Input: byte 0 picks the command (low three bits: status, direct, set clock, set base
// housecode, download, clear, upload, self-test) and the noise cap (bit 3: 4 bytes, else 64);
// byte 1 the housecode and byte 2 the unit of a direct command. Then steps, each a control byte:
//   00nnnnnn  feed the next n + 1 bytes at once, after 5 ms
//   01nnnnnn  n bytes of the command written, after 10 ms
//   10nnnnnn  n * 250 ms pass; expire() once the deadline has come
//   11nnnnnn  feed the next n + 1 bytes one at a time, 20 ms apart
// At the end of the input the command is written whole and the line falls silent.
//
// Must hold: it takes no byte after its deadline, and none once done; a feed that takes fewer
// bytes than given has ended the exchange; it holds no more than the longest reply beyond its
// noise; it ends by its overall deadline at the latest, and once it ends its result stands; a
// result done carries what its command answers (a report of the transmission sent, a table), and
// one not done says why.
#include "fuzz_check.h"
#include "tool/exchange/exchange.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace halvo;
using namespace halvo::exchange;

namespace {

Request request_of(std::uint8_t pick, std::uint8_t housecode, std::uint8_t unit) {
    UnitSet units;
    units.add(unit % 16 + 1);
    const TIMER_EVENT event{MODE_NORMAL, 0x7F, 18, 30, 0x80, 0x00, 0x60, 0x02};
    switch (pick & 0x07) {
    case 0: return Request::status();
    case 1: return Request::direct(static_cast<HOUSECODE>(housecode % 16), units, FUNCTION_ON);
    case 2: return Request::set_clock(TUE, 16, 34);
    case 3: return Request::set_base_housecode(static_cast<HOUSECODE>(housecode % 16));
    case 4: return Request::download(5, event);
    case 5: return Request::clear(127);
    case 6: return Request::upload();
    default: return Request::self_test();
    }
}

struct Run {
    Exchange& ex;
    Limits limits;
    std::int64_t now = 0;
    std::int64_t overall = 0;
    std::size_t taken_after_written = 0;
    Outcome ended = Outcome::RUNNING;

    // `told_time`: the exchange was just given the time (a feed, an expire).
    void check_state(bool told_time) {
        if (ended != Outcome::RUNNING)
            FUZZ_CHECK(ex.result().outcome == ended, "a result changed after the end");
        if (ex.done()) ended = ex.result().outcome;
        if (told_time) FUZZ_CHECK(ex.done() || now <= overall, "running past the overall deadline");
        FUZZ_CHECK(ex.done() || ex.deadline_ms() <= overall, "a deadline past the overall one");
        FUZZ_CHECK(ex.result().noise <= limits.noise_bytes + 1, "noise past its cap");
        FUZZ_CHECK(taken_after_written <=
                       static_cast<std::size_t>(REPLY_MAX_BYTES(ex.request().op)) +
                           ex.result().noise,
                   "took more than the longest reply");
    }

    void feed(const std::uint8_t* bytes, std::size_t count) {
        const bool was_done = ex.done();
        const bool late = now > ex.deadline_ms();
        const bool written = ex.written();
        const std::size_t took = ex.feed(std::span<const std::uint8_t>(bytes, count), now);
        FUZZ_CHECK(took <= count, "took more than it was given");
        if (was_done || late) FUZZ_CHECK(took == 0, "took a byte once done or late");
        if (took < count) FUZZ_CHECK(ex.done(), "left bytes while running");
        if (written) taken_after_written += took;
        check_state(true);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    Limits limits;
    if (data[0] & 0x08) limits.noise_bytes = 4;
    Exchange ex(request_of(data[0], data[1], data[2]), limits);
    Run run{ex, limits};
    ex.begin(0);
    run.overall = OVERALL_MS(ex.request(), limits);
    std::size_t i = 3;
    while (i < size) {
        const std::uint8_t control = data[i++];
        const int n = control & 0x3F;
        switch (control >> 6) {
        case 0: {
            const std::size_t count =
                std::min<std::size_t>(static_cast<std::size_t>(n) + 1, size - i);
            run.now += 5;
            if (count > 0) run.feed(data + i, count);
            i += count;
            break;
        }
        case 1:
            run.now += 10;
            ex.wrote(static_cast<std::size_t>(n), run.now);
            run.check_state(false);
            break;
        case 2:
            run.now += n * 250;
            if (run.now >= ex.deadline_ms()) {
                ex.expire(run.now);
                run.check_state(true);
            }
            break;
        default:
            for (int k = 0; k <= n && i < size; ++k, ++i) {
                run.now += 20;
                run.feed(data + i, 1);
            }
            break;
        }
    }
    // The rest written, then silence: it ends by its deadline.
    const std::int64_t silent_from = run.now;
    ex.wrote(ex.to_write().size(), run.now);
    if (!ex.done()) {
        run.now = std::max(run.now, ex.deadline_ms());
        ex.expire(run.now);
        run.check_state(true);
    }
    FUZZ_CHECK(ex.done(), "still running in silence after its deadline");
    FUZZ_CHECK(run.now <= std::max(silent_from, run.overall), "ended after its overall deadline");

    const Result& result = ex.result();
    FUZZ_CHECK((result.outcome == Outcome::DONE) == result.what.empty(),
               "an end not done says why, and only that");
    if (result.outcome == Outcome::DONE) {
        FUZZ_CHECK(result.acknowledged && result.sent, "done without an acknowledge");
        switch (ex.request().op) {
        case Op::STATUS:
            FUZZ_CHECK(result.status_reply && result.status_reply->checksum_matches(),
                       "a status without its reply");
            break;
        case Op::DIRECT:
            FUZZ_CHECK(result.report && result.report->checksum_ok &&
                           result.report->housecode_code == ex.request().housecode_code &&
                           result.report->units == ex.request().units,
                       "a report of another transmission taken");
            break;
        case Op::UPLOAD: FUZZ_CHECK(result.table.has_value(), "an upload without its table"); break;
        case Op::SELF_TEST:
            FUZZ_CHECK(result.self_test_passed == (result.status == 0), "self-test result");
            break;
        default: break;
        }
    }
    return 0;
}
