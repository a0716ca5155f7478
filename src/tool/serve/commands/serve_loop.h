// The daemon's loop on Linux, built on the one Loop (tool/loop/event_loop.h): its watches are
// the stop's wake, the listening socket, its clients (read, and write while an answer waits),
// the serial line and whatever the participants name; its timers are what the daemon says is
// due, each participant's wait, a paused accept and the longest idle wait, re-armed after each
// wake as they change; the stop and SIGHUP come as signal flags. After every wake, one turn:
// the socket's requests were taken into the daemon as they came (a command starts at once:
// `states` is answered in the same wake), the daemon goes on one step (the work on the line,
// daemon.h), each participant is serviced, the answers go out. Nothing here waits but the Loop's
// one wait, and nothing runs inside anything else: while an exchange crawls the loop goes round
// as always. A handler's failure is logged and the loop goes on.
//
// The service manager's watchdog is fed by the Loop itself, at most once a quarter of its
// period and only when the loop goes round: a turn that never returns stops the pings.
//
// It ends on SIGTERM or SIGINT: a command in progress finishes the exchange on the line and
// stops before its next one (daemon.h), answering what it did; the states are saved and the
// line closed. Answers go out without waiting on a client (clients.h). A failing accept (too many
// open files) is logged once and the listening socket left alone for ACCEPT_PAUSE_MS.
//
// A borrower (halvo --aux) keeps its connection open while it holds the line; when that
// connection closes, however the borrower ended, the line is taken back and the table uploaded.
//
// The Loop's wait is given from outside (`poller`; poll(2) when none), on the daemon's clock, so
// a test runs this very loop on virtual time.
#pragma once

#include "platform/loop_wait.h"
#include "tool/serve/broker_state.h"
#include "tool/serve/daemon.h"
#include "tool/serve/wire.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo::serve {

inline constexpr int ACCEPT_PAUSE_MS = 1000;

// Another component taking part in the loop (the Home Assistant bridge, a web page). Its
// service() runs after each of the loop's waits, an exchange on the line or not: it may submit
// commands (they wait their turn) and read the daemon's states, never run an exchange of its own.
struct ServeParticipant {
    virtual ~ServeParticipant() = default;
    // A descriptor whose input wakes the loop, or -1.
    virtual int wait_fd() { return -1; }
    // The longest the loop may wait before service() is due again, in ms; -1 no limit.
    virtual int wait_ms(std::int64_t now_ms) {
        (void)now_ms;
        return -1;
    }
    // Each turn of the loop, on the loop's thread (it may submit to the daemon); daemon.on_line()
    // is true while work holds the line.
    virtual void service(std::int64_t now_ms) = 0;
    // Once, before the line is closed at the end.
    virtual void stopping() {}
    // A few words on its state for the service manager's status line ("broker connected"), or
    // empty.
    virtual std::string status() { return {}; }
    // The broker it keeps a connection to (the bridge's), as it stands; none when it keeps none.
    virtual std::optional<BrokerState> broker() { return std::nullopt; }
    // The address of the page it serves ("http://127.0.0.1:8290/"), or empty.
    virtual std::string page_url() { return {}; }
};

struct LoopSetup {
    Daemon* daemon = nullptr;
    Clock* clock = nullptr;
    int listen_fd = -1; // the socket server's
    unsigned uid = 0;   // the one user served
    std::string device; // the device's identity, as clients name it
    // Whether a client's device is the one served (else `device` alone is compared).
    std::function<bool(const std::string&)> serves;
    std::function<int()> line_fd;     // the serial line's descriptor now, or -1
    std::function<bool()> stopped;    // SIGTERM or SIGINT came (read after each wake)
    int wake_fd = -1;                 // readable once a signal came, or -1
    std::function<void()> drain_wake; // empties `wake_fd` once it woke the loop
    // More signals as flags (SIGHUP): after each wake, `handler` runs when `take()` is true.
    struct SignalFlag {
        std::function<bool()> take;
        std::function<void()> handler;
    };
    std::vector<SignalFlag> signals;
    // The service manager's watchdog: `ping` (WATCHDOG=1) at most every watchdog_ms / 4 while
    // the loop goes round; 0: none.
    std::int64_t watchdog_ms = 0;
    std::function<void()> ping;
    // The one wait; none: poll(2).
    loop::Poller* poller = nullptr;
    // The next client, or -1 (a refused peer's reason set), or ACCEPT_FAILED with the reason.
    std::function<int(std::string&)> accept;
    Daemon::Log log;
    int idle_ms = 1000; // the longest wait with nothing due
    std::vector<ServeParticipant*> participants;
    // Set just before each client's command runs: its working folder and environment, for the
    // executor to run the command in.
    ClientPlace place;
    // Set beside `place`: where the command's progress lines go when its client asked for them
    // (text; empty erases the line), else empty.
    std::function<void(const std::string& text)> progress;
};

inline constexpr int ACCEPT_FAILED = -2;

// Runs until stopped; returns the exit code (0).
int SERVE_LOOP(LoopSetup& setup);

} // namespace halvo::serve
