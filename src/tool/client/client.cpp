/*
 * Sends each command as one exchange through runner_ and turns its result into a typed value or a
 * ToolError. The command methods build a Request and hand it to run(), which alone decides on a
 * second try and on the error text, then unpack the result. wait_report() goes round the runner
 * and reads the device directly, so it needs a client made over a device.
 */
#include "tool/client/client.h"

#include "tool/client/blocking_runner.h"
#include "tool/exchange/report_lexer.h"

#include <stdexcept>
#include <string>

namespace halvo::tool {

using exchange::Outcome;
using exchange::Request;

// own_runner_ must stay declared before runner_ in the class: members are initialised in
// declaration order, and runner_ binds to what own_runner_ holds.
Client::Client(AuxDevice& device, MonotonicClock& clock, exchange::Limits limits)
    : device_(&device), clock_(&clock),
      own_runner_(std::make_unique<BlockingRunner>(device, clock)), runner_(*own_runner_),
      limits_(limits) {}

// device_ and clock_ stay null here, which is how device() knows to refuse.
Client::Client(ExchangeRunner& runner, exchange::Limits limits)
    : runner_(runner), limits_(limits) {}

Client::~Client() = default;

AuxDevice& Client::device() {
    if (device_ == nullptr)
        throw std::logic_error("this client runs its exchanges on a line it does not hold");
    return *device_;
}

// Every command's way out: a line fault or a reply that does not add up is one device error
// that names the command.
exchange::Result Client::run(const char* what, const Request& request, bool again) {
    for (int attempt = 0;; ++attempt) {
        // Each try gets a fresh Exchange, so nothing of a damaged reply carries over.
        exchange::Exchange ex(request, limits_);
        exchange::Result result = runner_.run(ex);
        if (result.outcome == Outcome::DONE) return result;
        const bool damaged =
            result.outcome == Outcome::DAMAGED || result.outcome == Outcome::BAD_CHECKSUM;
        // With `again`, a damaged first reply goes round once more; damaged again at attempt 1, it
        // throws with ", twice". If the second try fails in another way, such as no answer, the
        // error gives that reason alone.
        if (damaged && again && attempt == 0) continue;
        throw ToolError(EXIT_DEVICE, std::string(what) + ": " + result.what +
                                         (damaged && again ? ", twice" : ""));
    }
}

Status Client::status() {
    const exchange::Result result = run("status request", Request::status(), true);
    const StatusReply& reply = *result.status_reply;
    Status status;
    status.interface_status = result.status;
    status.minute = reply.minute;
    status.hour = reply.hour;
    status.day_bits = reply.day_bits;
    // The raw day_bits go along beside the decoded day, so a caller can still show a byte that
    // names no single day.
    status.day = DAY_OF_BIT(reply.day_bits);
    status.base_housecode_code = reply.base_housecode_code;
    status.base_housecode = HOUSECODE_OF_CODE(reply.base_housecode_code);
    return status;
}

Report Client::direct(HOUSECODE housecode, UnitSet units, std::uint8_t function, int level) {
    return *run("direct command", Request::direct(housecode, units, function, level)).report;
}

std::uint8_t Client::set_clock(DAY day, int hour, int minute) {
    return run("set clock", Request::set_clock(day, hour, minute)).status;
}

std::uint8_t Client::set_base_housecode(HOUSECODE housecode) {
    return run("set base housecode", Request::set_base_housecode(housecode)).status;
}

std::uint8_t Client::download(int slot, const TIMER_EVENT& event) {
    return run("event download", Request::download(slot, event)).status;
}

std::uint8_t Client::clear(int slot) {
    return run("event clear", Request::clear(slot)).status;
}

EventTable Client::upload(const Progress& progress) {
    Request request = Request::upload();
    request.progress = progress;
    return *run("event upload", request, true).table;
}

bool Client::self_test() {
    return run("self-test", Request::self_test()).self_test_passed;
}

std::optional<Report> Client::wait_report(int ms) {
    std::size_t noise = 0;
    return wait_report(ms, noise);
}

std::optional<Report> Client::wait_report(int ms, std::size_t& noise) {
    noise = 0;
    // device() throws before anything is read. Past it clock_ is set too, since the same
    // constructor sets both.
    AuxDevice& line = device();
    if (!line.wait_input(ms)) return std::nullopt;
    // The wait goes on while bytes follow one another within a report's gap; it ends at a
    // report, at twelve bytes that make none, or at a gap.
    exchange::ReportLexer lexer;
    for (;;) {
        const std::uint8_t byte = line.read(AuxWait::REPLY);
        const exchange::Lexed step = lexer.feed(byte, clock_->now_ms());
        if (step != exchange::Lexed::MORE) {
            noise = lexer.noise();
            if (step == exchange::Lexed::REPORT) return lexer.report();
            return std::nullopt;
        }
        if (!line.wait_input(exchange::REPORT_BYTE_GAP_MS)) {
            // flush() ends the unfinished report first, so that its bytes are in the noise count
            // read next.
            lexer.flush();
            noise = lexer.noise();
            return std::nullopt;
        }
    }
}

} // namespace halvo::tool
