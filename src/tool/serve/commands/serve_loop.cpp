#include "tool/serve/commands/serve_loop.h"

#include "platform/posix/daemon/poller.h"
#include "platform/posix/daemon/serve_io.h"
#include "tool/client/error.h"
#include "tool/loop/event_loop.h"
#include "tool/serve/clients.h"
#include "tool/serve/log_priority.h"

#include <map>

namespace halvo::serve {

namespace {

// The daemon's clock as the Loop takes it.
struct LoopClock : loop::Clock {
    serve::Clock& clock;
    explicit LoopClock(serve::Clock& c) : clock(c) {}
    std::int64_t monotonic_ms() override { return clock.monotonic_ms(); }
};

// A timer kept at one due time: armed again only when the time changes.
struct Armed {
    loop::TimerId id = 0;
    std::int64_t due = -1; // -1: none armed (or it ran)
};

// A descriptor watched while it is named (the line's, a participant's), and a participant's
// next service.
struct Named {
    int fd = -1;
    loop::WatchId watch = 0;
    Armed due;
};

class ServeLoop {
  public:
    explicit ServeLoop(LoopSetup& s)
        : s_(s), daemon_(*s.daemon), clients_(daemon_, s.device, s.place, s.log), clock_(*s.clock),
          loop_(clock_, s.poller != nullptr ? *s.poller : poll_),
          participants_(s.participants.size()) {
        if (s.serves) clients_.match_with(s.serves);
        clients_.progress_to(s.progress);
    }

    int run() {
        set_up();
        while (!done_) loop_.run_once();
        for (ServeParticipant* p : s_.participants)
            guarded("a participant's stop", [&] { p->stopping(); });
        daemon_.abandon(
            {tool::EXIT_BUSY, "", "cp290: the daemon stopped before the command's turn\n"});
        const std::string states = daemon_.stop();
        for (const auto& [id, watch] : client_watches_) { // the last answers, as far as they go
            (void)posix::send_some(id, clients_.pending(id));
            posix::close_fd(id);
        }
        s_.log("stopped; " + states + ", line closed");
        return tool::EXIT_DONE;
    }

  private:
    void set_up() {
        loop_.on_error([this](const std::string& what) {
            // A wait that keeps failing is told once, not at every wake.
            if (what != told_error_) s_.log(std::string(LOG_ERROR) + "the loop: " + what);
            told_error_ = what;
        });
        if (s_.wake_fd >= 0)
            loop_.watch(s_.wake_fd, true, false, [this](const loop::Loop::Ready&) {
                if (s_.drain_wake) s_.drain_wake();
            });
        if (s_.listen_fd >= 0)
            listen_ = loop_.watch(s_.listen_fd, true, false,
                                  [this](const loop::Loop::Ready&) { accept_all(); });
        // A stop lets the command on the line end before its next exchange; nothing else is
        // given the line.
        loop_.on_signal_flag([this] { return !stopping_ && s_.stopped && s_.stopped(); },
                             [this] {
                                 stopping_ = true;
                                 daemon_.request_stop();
                             });
        for (const LoopSetup::SignalFlag& flag : s_.signals) {
            const LoopSetup::SignalFlag copy = flag;
            loop_.on_signal_flag(copy.take, [this, copy] { guarded("a signal", copy.handler); });
        }
        if (s_.watchdog_ms > 0 && s_.ping)
            loop_.set_watchdog(s_.watchdog_ms, [this] { guarded("the watchdog", s_.ping); });
        loop_.after_each_wake([this] { turn(); });
        arrange();
    }

    // After every wake: one step of the daemon, the participants, the answers out; then what
    // the next wait watches and its timers, as they are now.
    void turn() {
        if (stopping_ && !daemon_.on_line()) {
            done_ = true;
            return;
        }
        guarded("the daemon's turn", [&] { daemon_.turn(0); });
        const std::int64_t after = clock_.monotonic_ms();
        for (ServeParticipant* p : s_.participants)
            guarded("a participant", [&] { p->service(after); });
        // What they submitted for a free line takes it in this wake, not the next one.
        if (!stopping_ && !daemon_.on_line() && daemon_.queued() > 0)
            guarded("the daemon's turn", [&] { daemon_.turn(0); });
        for (const auto& [id, watch] : client_watches_) {
            const std::string_view out = clients_.pending(id);
            if (out.empty()) continue;
            const long n = posix::send_some(id, out);
            if (n < 0)
                clients_.closed(id);
            else
                clients_.sent(id, static_cast<std::size_t>(n), after);
        }
        for (const int id : clients_.finished(after)) {
            forget_client(id);
            posix::close_fd(id);
        }
        if (stopping_ && !daemon_.on_line()) {
            done_ = true;
            return;
        }
        arrange();
    }

    // The line's descriptor, the participants', the clients' wish to write, and the timers.
    void arrange() {
        const std::int64_t now = clock_.monotonic_ms();
        const int line = daemon_.available() ? s_.line_fd() : -1;
        watch_named(line_, line, [this] { daemon_.line_ready(); });
        for (std::size_t i = 0; i < s_.participants.size(); ++i)
            watch_named(participants_[i], s_.participants[i]->wait_fd(), [] {});
        for (const auto& [id, watch] : client_watches_)
            loop_.change(watch, true, !clients_.pending(id).empty());

        // The timers only wake the loop: its turn comes after every wake.
        const auto in = [now](std::int64_t ms) { return ms >= 0 ? now + ms : -1; };
        arm(idle_, now + s_.idle_ms);
        arm(daemon_due_, in(daemon_.due_in_ms()));
        for (std::size_t i = 0; i < s_.participants.size(); ++i)
            arm(participants_[i].due, in(s_.participants[i]->wait_ms(now)));
    }

    // Watches `fd` in `named` (unwatching the descriptor it named before); -1 watches none.
    void watch_named(Named& named, int fd, std::function<void()> ready) {
        if (fd == named.fd) return;
        if (named.fd >= 0) loop_.unwatch(named.watch);
        named.fd = fd;
        if (fd >= 0)
            named.watch = loop_.watch(
                fd, true, false, [ready = std::move(ready)](const loop::Loop::Ready&) { ready(); });
    }

    // Arms `armed` for `due` (-1: none) unless it is armed for that time already.
    void arm(
        Armed& armed, std::int64_t due, std::function<void()> handler = [] {}) {
        if (due == armed.due) return;
        if (armed.due >= 0) loop_.cancel(armed.id);
        armed.due = due;
        if (due >= 0)
            armed.id = loop_.at(due, [&armed, handler = std::move(handler)] {
                armed.due = -1;
                handler();
            });
    }

    // A handler's failure is logged and the loop goes on: one fault ends neither the daemon
    // nor its stop.
    template <typename F> void guarded(const char* what, F&& handler) {
        try {
            handler();
        } catch (const std::exception& e) {
            s_.log(std::string(LOG_ERROR) + what + " failed: " + e.what());
        } catch (...) { // the rest of the turn (the timers re-armed) still comes
            s_.log(std::string(LOG_ERROR) + what + " failed with an unknown exception");
        }
    }

    void accept_all() {
        const std::int64_t now = clock_.monotonic_ms();
        for (;;) {
            std::string refused;
            const int fd = s_.accept(refused);
            if (fd >= 0) {
                guarded("a client's request", [&] { opened(fd, now); });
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
                loop_.change(listen_, false, false);
                arm(accept_pause_, now + ACCEPT_PAUSE_MS,
                    [this] { loop_.change(listen_, true, false); });
                return;
            }
            if (refused.empty()) return;
            s_.log(std::string(LOG_WARNING) + refused);
        }
    }

    void opened(int fd, std::int64_t now) {
        clients_.opened(fd, now);
        client_watches_[fd] = loop_.watch(fd, true, !clients_.pending(fd).empty(),
                                          [this, fd](const loop::Loop::Ready& r) {
                                              if (r.readable || r.hangup) take_input(fd);
                                          });
    }

    void take_input(int fd) {
        const std::int64_t now = clock_.monotonic_ms();
        guarded("a client's request", [&] {
            in_.clear();
            if (posix::read_waiting(fd, in_))
                clients_.received(fd, in_, now);
            else
                clients_.closed(fd);
        });
    }

    void forget_client(int fd) {
        const auto watch = client_watches_.find(fd);
        if (watch == client_watches_.end()) return;
        loop_.unwatch(watch->second);
        client_watches_.erase(watch);
    }

    LoopSetup& s_;
    Daemon& daemon_;
    Clients clients_;
    LoopClock clock_;
    posix::PollPoller poll_;
    loop::Loop loop_;
    loop::WatchId listen_ = 0;
    Named line_;
    std::vector<Named> participants_;
    std::map<int, loop::WatchId> client_watches_; // by descriptor, in its order
    Armed idle_;
    Armed daemon_due_;
    Armed accept_pause_;
    std::string in_;
    std::string told_error_;
    bool told_accept_failed_ = false;
    bool stopping_ = false;
    bool done_ = false;
};

} // namespace

int SERVE_LOOP(LoopSetup& setup) {
    ServeLoop loop(setup);
    return loop.run();
}

} // namespace halvo::serve
