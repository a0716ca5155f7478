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
      notify_(std::move(notify)) {
    daemon_.on_availability(
        [this](bool up, const std::string& why) { down_because_ = up ? std::string() : why; });
}

int ServiceNotice::wait_ms(std::int64_t) {
    return ready_ ? -1 : 0;
}

std::string ServiceNotice::status() {
    std::string text;
    if (daemon_.lent())
        text = line_ + " lent to the menu program";
    else if (daemon_.available())
        text = line_ + " open, " +
               counted(static_cast<std::uint64_t>(COUNT_DEFINED(daemon_.events())), "timer event");
    else
        text = line_ + " down" + (down_because_.empty() ? "" : ": " + down_because_) + "; retrying";
    text += ", " + counted(daemon_.reports(), "report");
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
    if (!ready_ || now != said_) fields += "STATUS=" + now + "\n";
    ready_ = true;
    said_ = now;
    if (!fields.empty()) notify_(fields);
}

void ServiceNotice::stopping() {
    notify_("STOPPING=1\nSTATUS=stopping: the exchange in progress ends, the states are saved\n");
}

} // namespace halvo::serve
