// The daemon's loop on Linux: one wait on the listening socket, its clients, the serial line
// and whatever the participants name; then the socket's requests into the daemon's queue, one
// turn of the daemon, its answers back, and each participant serviced. It ends on SIGTERM or
// SIGINT between exchanges (the one in progress is finished), with the states saved and the
// line closed. Answers go out without waiting on a client (clients.h).
//
// A borrower (halvo --aux) keeps its connection open while it holds the line; when that
// connection closes, however the borrower ended, the line is taken back and the table uploaded.
#pragma once

#include "tool/serve/daemon.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvo::serve {

// Another component taking part in the loop.
struct ServeParticipant {
    virtual ~ServeParticipant() = default;
    // A descriptor whose input wakes the loop, or -1.
    virtual int wait_fd() { return -1; }
    // The longest the loop may wait before service() is due again, in ms; -1 no limit.
    virtual int wait_ms(std::int64_t now_ms) {
        (void)now_ms;
        return -1;
    }
    // Each turn of the loop, on the loop's thread (it may submit to the daemon).
    virtual void service(std::int64_t now_ms) = 0;
    // Once, before the line is closed at the end.
    virtual void stopping() {}
    // A few words on its state for the service manager's status line ("broker connected"), or
    // empty.
    virtual std::string status() { return {}; }
};

struct LoopSetup {
    Daemon* daemon = nullptr;
    Clock* clock = nullptr;
    int listen_fd = -1;                      // the socket server's
    unsigned uid = 0;                        // the one user served
    std::string device;                      // the device's identity, as clients name it
    std::function<int()> line_fd;            // the serial line's descriptor now, or -1
    std::function<bool()> stopped;           // SIGTERM or SIGINT came
    int wake_fd = -1;                        // readable once they came, or -1
    std::function<int(std::string&)> accept; // next client or -1, a refusal's reason set
    Daemon::Log log;
    int idle_ms = 1000; // the longest wait with nothing due
    std::vector<ServeParticipant*> participants;
    // Set just before each client's command runs: its working folder (empty: the daemon's), for
    // the executor to run the command in.
    std::string folder;
};

// Runs until stopped; returns the exit code (0).
int SERVE_LOOP(LoopSetup& setup);

} // namespace halvo::serve
