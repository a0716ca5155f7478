#include "tool/serve/commands/serve_loop.h"

#include "platform/posix/daemon/serve_io.h"
#include "tool/client/error.h"
#include "tool/serve/clients.h"
#include "tool/serve/log_priority.h"

#include <algorithm>

namespace halvo::serve {

namespace {

class Loop {
  public:
    explicit Loop(LoopSetup& s)
        : s_(s), daemon_(*s.daemon), clients_(daemon_, s.device, s.place, s.log) {
        if (s.serves) clients_.match_with(s.serves);
        clients_.progress_to(s.progress);
    }

    int run() {
        for (;;) {
            // A stop lets the command on the line end before its next exchange; nothing else
            // is given the line.
            if (s_.stopped()) {
                daemon_.request_stop();
                if (!daemon_.on_line()) break;
            }
            const std::int64_t now = s_.clock->monotonic_ms();
            int timeout = s_.idle_ms;
            if (const int due = daemon_.due_in_ms(); due >= 0) timeout = std::min(timeout, due);
            gather(now, timeout);
            posix::wait_ready(watched_, timeout);
            if (watched_[2].fd >= 0 && watched_[2].ready) daemon_.line_ready();
            if (s_.stopped() && !daemon_.on_line()) break;
            const std::int64_t woke = s_.clock->monotonic_ms();
            guarded("a client's request", [&] { take_input(woke); });
            guarded("the daemon's turn", [&] { daemon_.turn(0); });
            serve_the_rest();
        }
        for (ServeParticipant* p : s_.participants)
            guarded("a participant's stop", [&] { p->stopping(); });
        daemon_.abandon(
            {tool::EXIT_BUSY, "", "cp290: the daemon stopped before the command's turn\n"});
        daemon_.stop();
        for (const int id : clients_.ids()) { // the last answers, as far as they go
            (void)posix::send_some(id, clients_.pending(id));
            posix::close_fd(id);
        }
        s_.log("stopped; states saved, line closed");
        return tool::EXIT_DONE;
    }

  private:
    // The fixed places in `watched_`: the stop's wake, the listening socket, the line.
    static constexpr std::size_t FIRST_CLIENT = 3;

    // What the wait watches; `timeout` is shortened to what the participants and a paused
    // accept allow.
    void gather(std::int64_t now, int& timeout) {
        ids_ = clients_.ids();
        watched_.clear();
        watched_.push_back({s_.wake_fd});
        const bool accepting = now >= accept_paused_until_;
        watched_.push_back({accepting ? s_.listen_fd : -1});
        if (!accepting) timeout = std::min(timeout, static_cast<int>(accept_paused_until_ - now));
        watched_.push_back({daemon_.available() ? s_.line_fd() : -1});
        for (const int id : ids_) watched_.push_back({id, false, !clients_.pending(id).empty()});
        for (ServeParticipant* p : s_.participants) {
            watched_.push_back({p->wait_fd()});
            const int due = p->wait_ms(now);
            if (due >= 0) timeout = std::min(timeout, due);
        }
    }

    // A handler's failure is logged and the loop goes on: one fault ends neither the daemon
    // nor its stop.
    template <typename F> void guarded(const char* what, F&& handler) {
        try {
            handler();
        } catch (const std::exception& e) {
            s_.log(std::string(LOG_ERROR) + what + " failed: " + e.what());
        }
    }

    void take_input(std::int64_t woke) {
        if (watched_[1].fd >= 0 && watched_[1].ready) accept_all(woke);
        std::string in;
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            const posix::Watched& w = watched_[FIRST_CLIENT + i];
            if (!w.ready) continue;
            in.clear();
            if (posix::read_waiting(w.fd, in))
                clients_.received(w.fd, in, woke);
            else
                clients_.closed(w.fd);
        }
    }

    void accept_all(std::int64_t now) {
        for (;;) {
            std::string refused;
            const int fd = s_.accept(refused);
            if (fd >= 0) {
                clients_.opened(fd, now);
                told_accept_failed_ = false;
                continue;
            }
            if (fd == ACCEPT_FAILED) {
                // The connection stays waiting (too many open files): trying again at once
                // would spin.
                if (!told_accept_failed_)
                    s_.log(std::string(LOG_WARNING) + refused +
                           "; new clients wait, tried again every " +
                           std::to_string(ACCEPT_PAUSE_MS) + " ms");
                told_accept_failed_ = true;
                accept_paused_until_ = now + ACCEPT_PAUSE_MS;
                return;
            }
            if (refused.empty()) return;
            s_.log(std::string(LOG_WARNING) + refused);
        }
    }

    // The participants serviced, the answers sent as far as each client takes them, finished
    // connections closed.
    void serve_the_rest() {
        const std::int64_t after = s_.clock->monotonic_ms();
        for (ServeParticipant* p : s_.participants)
            guarded("a participant", [&] { p->service(after); });
        for (const int id : clients_.ids()) {
            const std::string_view out = clients_.pending(id);
            if (out.empty()) continue;
            const long n = posix::send_some(id, out);
            if (n < 0)
                clients_.closed(id);
            else
                clients_.sent(id, static_cast<std::size_t>(n), after);
        }
        for (const int id : clients_.finished(after)) posix::close_fd(id);
    }

    LoopSetup& s_;
    Daemon& daemon_;
    Clients clients_;
    std::vector<posix::Watched> watched_;
    std::vector<int> ids_;
    std::int64_t accept_paused_until_ = 0;
    bool told_accept_failed_ = false;
};

} // namespace

int SERVE_LOOP(LoopSetup& setup) {
    Loop loop(setup);
    return loop.run();
}

} // namespace halvo::serve
