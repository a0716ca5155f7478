/*
 * Words the daemon's state for the service manager: each service() builds the text afresh from the
 * daemon's snapshot and the other participants, and hands it to notify_ only when it differs from
 * the last one sent.
 */
#include "tool/serve/commands/service_notice.h"

namespace halvo::serve {

namespace {

std::string counted(std::uint64_t n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

} // namespace

ServiceNotice::ServiceNotice(Daemon& daemon, std::string line,
                             std::vector<ServeParticipant*> others, Notify notify)
    : daemon_(daemon), line_(std::move(line)), others_(std::move(others)),
      notify_(std::move(notify)) {}

int ServiceNotice::wait_ms(std::int64_t) {
    // Due at once until the first service() has sent READY=1; after that it asks for no wake of
    // its own.
    return ready_ ? -1 : 0;
}

std::string ServiceNotice::status() {
    const StatusSnapshot s = daemon_.status();
    std::string text;
    if (s.line == LineState::LENT)
        text = line_ + " lent to the menu program";
    else if (s.line == LineState::OPEN)
        text = line_ + " open, " +
               counted(static_cast<std::uint64_t>(s.events_defined), "timer event");
    else
        text = line_ + " down" + (s.line_why.empty() ? "" : ": " + s.line_why) + "; retrying";
    // With one timer event, no reports and states "saved", the text ends "open, 1 timer event, 0
    // reports".
    text += ", " + counted(daemon_.reports(), "report");
    if (s.refusal) text += ", schedule refused at " + s.refusal->where + ": " + s.refusal->message;
    if (s.states != "saved") text += ", states " + s.states;
    // This notice must not be among others_, or status() would call itself without end.
    for (ServeParticipant* other : others_) {
        const std::string words = other->status();
        if (!words.empty()) text += "; " + words;
    }
    return text;
}

void ServiceNotice::service(std::int64_t) {
    const std::string now = status();
    std::string fields;
    if (!ready_) fields = "READY=1\n";
    // The first call sends READY=1 and the status in one message, whatever the text.
    if (!ready_ || now != said_) fields += "STATUS=" + now + "\n";
    ready_ = true;
    said_ = now;
    if (!fields.empty()) notify_(fields);
}

void ServiceNotice::stopping() {
    notify_("STOPPING=1\nSTATUS=stopping: the exchange in progress ends, the states are saved\n");
}

} // namespace halvo::serve
