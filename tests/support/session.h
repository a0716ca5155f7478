// A whole program run in-process on fake ports, so a test reads like a session: type these
// lines, expect these frames, this screen.
#pragma once

#include "context/context.h"
#include "support/fakes.h"

#include <string>

namespace halvo::test {

struct Session {
    FakeConsole console;
    FakeErrors errors;
    ScriptedKeyboard keyboard{console};
    ScriptedDevice device;
    FakePause pause;
    FakePrinter printer;
    MemoryFiles files;
    Context ctx;

    Session();
    Ports ports();

    // Queues an empty upload for start-up and a status reply for every menu drawing to come,
    // as `menus` replies of Monday 7:05, base housecode A.
    void healthy_device(int menus);
    // Runs the whole program; returns its exit code.
    int run();
    // The screen as the user sees it.
    const H19Screen& screen() const { return console.screen; }
    // The frames written after the first `skip` frames.
    std::vector<Bytes> frames_after(std::size_t skip) const;
};

// The default status reply used by healthy_device.
Bytes monday_status();

} // namespace halvo::test
