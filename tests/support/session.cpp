/*
 * Wires the fakes into one port table, queues the device's replies in the order the program asks
 * for them, and runs the program on them.
 */
#include "support/session.h"

#include "shell/halvo.h"

namespace halvo::test {

// Members initialise in declaration order and ctx is last, so the fakes exist when ports() takes
// their addresses.
Session::Session() : ctx(MAKE_CONTEXT(ports())) {}

Ports Session::ports() {
    Ports p;
    p.console = &console;
    p.errors = &errors;
    p.keyboard = &keyboard;
    p.aux = &device;
    p.printer = &printer;
    p.files = &files;
    p.pause = &pause;
    return p;
}

Bytes monday_status() {
    return status_reply(5, 7, 0x01, 0x60);
}

void Session::healthy_device(int menus) {
    device.reply(upload_reply({}));
    for (int i = 0; i < menus; ++i) device.reply(monday_status());
}

int Session::run() {
    return HALVO(ctx);
}

std::vector<Bytes> Session::frames_after(std::size_t skip) const {
    if (skip >= device.frames.size()) return {};
    return {device.frames.begin() + static_cast<long>(skip), device.frames.end()};
}

} // namespace halvo::test
