// The daemon's clients as its socket delivers them: each connection's bytes in, its one request
// line read as wire.h says and queued in the daemon, the answer's bytes out. No I/O: the loop
// (commands/serve_loop.cpp) moves the bytes and closes what `finished()` names; a test can be
// several clients at once on its own clock.
//
// A command starts at once (daemon.h): one that needs no line (`states`, `onstate`) is answered
// at once, even while an exchange is on the line; the others wait their turn in the queue.
//
// An answer waits here until the client takes it, so a client that does not read stalls
// nothing; one that has taken none of it for CLIENT_STALL_MS is dropped. A connection holds at
// most one request line: what comes after it (a borrower's stray bytes) is not kept.
#pragma once

#include "tool/serve/daemon.h"
#include "tool/serve/wire.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::serve {

inline constexpr std::int64_t CLIENT_STALL_MS = 10'000;

class Clients {
  public:
    // `device`: the identity the daemon serves, as clients name it. `place` is set to a
    // request's working folder and environment just before its command starts, for the
    // executor to take.
    Clients(Daemon& daemon, std::string device, ClientPlace& place, Daemon::Log log);
    // Whether a client's device is the one served, asked at each request (the line may have come
    // back under another name); replaces the comparison with `device`.
    void match_with(std::function<bool(const std::string&)> serves) { serves_ = std::move(serves); }
    // Set, as `folder` is, just before a request's command runs: where its progress lines go
    // (the client's connection) when the client asked for them, else empty.
    using Progress = std::function<void(const std::string& text)>;
    void progress_to(Progress& sink) { progress_ = &sink; }

    // A connection accepted at `now_ms`, known from here on by `id` (the loop's descriptor).
    void opened(int id, std::int64_t now_ms);
    void received(int id, std::string_view bytes, std::int64_t now_ms);
    // The client closed its end or the connection failed: a borrower's line is taken back.
    void closed(int id);

    // The answer's bytes still to be sent, and how many of them the client took.
    std::string_view pending(int id) const;
    void sent(int id, std::size_t count, std::int64_t now_ms);

    std::vector<int> ids() const;
    // The connections that are done with: answered and sent whole (a borrower's stays open
    // while it holds the line), gone, or stalled on their answer. They are forgotten; the loop
    // closes them.
    std::vector<int> finished(std::int64_t now_ms);

  private:
    struct Connection {
        std::string in;
        std::string out;
        std::int64_t waiting_since_ms = 0; // when the answer last moved
        bool asked = false;                // its request line is read
        bool answered = false;
        bool gone = false;
        bool borrower = false; // holds the line
    };
    using Shared = std::shared_ptr<Connection>;

    void take_request(const Shared& c, const std::string& line, std::int64_t now_ms);
    void answer(Connection& c, const std::string& line);
    void progress_for(const Shared& c, bool wanted);

    Daemon& daemon_;
    std::string device_;
    std::function<bool(const std::string&)> serves_;
    ClientPlace& place_;
    Progress* progress_ = nullptr;
    Daemon::Log log_;
    std::map<int, Shared> connections_;
    std::int64_t now_ms_ = 0; // of the last call that told the time
};

} // namespace halvo::serve
