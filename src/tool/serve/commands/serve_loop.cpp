#include "tool/serve/commands/serve_loop.h"

#include "platform/posix/serve_io.h"
#include "tool/client/error.h"
#include "tool/serve/clients.h"
#include "tool/serve/log_priority.h"

#include <algorithm>

namespace halvo::serve {

int SERVE_LOOP(LoopSetup& s) {
    Daemon& daemon = *s.daemon;
    Clients clients(daemon, s.device, s.folder, s.log);
    std::vector<posix::Watched> watched;
    std::vector<int> ids;
    // The fixed places in `watched`: the stop's wake, the listening socket, the line.
    constexpr std::size_t FIRST_CLIENT = 3;
    while (!s.stopped()) {
        ids = clients.ids();
        watched.clear();
        watched.push_back({s.wake_fd});
        watched.push_back({s.listen_fd});
        watched.push_back({daemon.available() ? s.line_fd() : -1});
        for (const int id : ids) watched.push_back({id, false, !clients.pending(id).empty()});
        const std::int64_t now = s.clock->monotonic_ms();
        int timeout = daemon.queued() > 0 ? 0 : s.idle_ms;
        for (ServeParticipant* p : s.participants) {
            watched.push_back({p->wait_fd()});
            const int due = p->wait_ms(now);
            if (due >= 0) timeout = std::min(timeout, due);
        }
        posix::wait_ready(watched, timeout);
        if (s.stopped()) break;

        const std::int64_t woke = s.clock->monotonic_ms();
        for (;;) {
            std::string refused;
            const int fd = s.accept(refused);
            if (fd >= 0) {
                clients.opened(fd, woke);
                continue;
            }
            if (refused.empty()) break;
            s.log(std::string(LOG_WARNING) + refused);
        }
        std::string in;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const posix::Watched& w = watched[FIRST_CLIENT + i];
            if (!w.ready) continue;
            in.clear();
            if (posix::read_waiting(w.fd, in))
                clients.received(w.fd, in, woke);
            else
                clients.closed(w.fd);
        }

        daemon.turn(0);
        const std::int64_t after = s.clock->monotonic_ms();
        for (ServeParticipant* p : s.participants) p->service(after);

        // Answers go as far as each client takes them; the rest waits for its next turn.
        for (const int id : clients.ids()) {
            const std::string_view out = clients.pending(id);
            if (out.empty()) continue;
            const long n = posix::send_some(id, out);
            if (n < 0)
                clients.closed(id);
            else
                clients.sent(id, static_cast<std::size_t>(n), after);
        }
        for (const int id : clients.finished(after)) posix::close_fd(id);
    }
    for (ServeParticipant* p : s.participants) p->stopping();
    daemon.abandon({tool::EXIT_BUSY, "", "cp290: the daemon stopped before the command's turn\n"});
    daemon.stop();
    for (const int id : clients.ids()) { // the abandoned commands' answers, as far as they go
        (void)posix::send_some(id, clients.pending(id));
        posix::close_fd(id);
    }
    s.log("stopped; states saved, line closed");
    return tool::EXIT_DONE;
}

} // namespace halvo::serve
