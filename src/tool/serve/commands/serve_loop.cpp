#include "tool/serve/commands/serve_loop.h"

#include "platform/posix/serve_io.h"
#include "tool/client/error.h"

#include <algorithm>

namespace halvo::serve {

namespace {

struct Connection {
    int fd = -1;
    std::string in;
    bool asked = false;    // its one request is read
    bool finished = false; // answered, or gone
    bool borrower = false; // holds the line
};
using Shared = std::shared_ptr<Connection>;

void answer(Connection& c, const std::string& line) {
    if (c.finished) return;
    posix::send_all(c.fd, line);
    c.finished = true; // one request a connection; the client reads its answer and closes
}

// One request line of a client, into the queue. The request's working folder is handed to the
// executor through `s.folder` just before the command runs.
void take_request(LoopSetup& s, const Shared& c, const std::string& line) {
    std::string error;
    const auto request = parse_request(line, error);
    if (!request) {
        s.log("a request refused: " + error);
        answer(*c, encode_outcome({tool::EXIT_USAGE, "", "cp290: " + error + "\n"}));
        return;
    }
    const std::string& device = std::holds_alternative<RunRequest>(*request)
                                    ? std::get<RunRequest>(*request).device
                                    : std::get<BorrowRequest>(*request).device;
    if (!device.empty() && device != s.device) {
        answer(*c, encode_serves(s.device));
        return;
    }
    Daemon& daemon = *s.daemon;
    const std::int64_t now = s.clock->monotonic_ms();
    if (const auto* run = std::get_if<RunRequest>(&*request)) {
        daemon.submit_deferred(
            [c, argv = run->argv, cwd = run->cwd, &s](std::int64_t) {
                if (c->finished) return std::optional<std::vector<std::string>>(); // it left
                s.folder = cwd;
                return std::optional<std::vector<std::string>>(argv);
            },
            now, [c](const Outcome& o) { answer(*c, encode_outcome(o)); });
        return;
    }
    // The line is lent in its turn: the commands before it are done first.
    daemon.submit_deferred(
        [c, &daemon, &s](std::int64_t) {
            if (c->finished) return std::optional<std::vector<std::string>>();
            std::string why;
            if (!daemon.lend(why)) {
                answer(*c, encode_outcome({tool::EXIT_BUSY, "", "cp290 serve: " + why + "\n"}));
                return std::optional<std::vector<std::string>>();
            }
            posix::send_all(c->fd, encode_lent());
            c->borrower = true;
            return std::optional<std::vector<std::string>>();
        },
        now, nullptr);
}

} // namespace

int SERVE_LOOP(LoopSetup& s) {
    Daemon& daemon = *s.daemon;
    std::vector<Shared> clients;
    std::vector<posix::Watched> watched;
    while (!s.stopped()) {
        watched.clear();
        watched.push_back({s.listen_fd});
        watched.push_back({daemon.available() ? s.line_fd() : -1});
        for (const Shared& c : clients) watched.push_back({c->fd});
        const std::int64_t now = s.clock->monotonic_ms();
        int timeout = daemon.queued() > 0 ? 0 : s.idle_ms;
        for (ServeParticipant* p : s.participants) {
            watched.push_back({p->wait_fd()});
            const int due = p->wait_ms(now);
            if (due >= 0) timeout = std::min(timeout, due);
        }
        posix::wait_ready(watched, timeout);
        if (s.stopped()) break;

        for (;;) {
            std::string refused;
            const int fd = s.accept(refused);
            if (fd >= 0) {
                clients.push_back(
                    std::make_shared<Connection>(Connection{fd, {}, false, false, false}));
                continue;
            }
            if (refused.empty()) break;
            s.log(refused);
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const Shared& c = clients[i];
            if (i + 2 >= watched.size() || watched[i + 2].fd != c->fd || !watched[i + 2].ready)
                continue;
            const bool open = posix::read_waiting(c->fd, c->in);
            if (!open) {
                if (c->borrower) {
                    c->borrower = false;
                    daemon.take_back();
                }
                c->finished = true;
                continue;
            }
            if (c->asked) continue; // a borrower's further bytes, or more after a request
            const std::size_t end = c->in.find('\n');
            if (end == std::string::npos) {
                if (c->in.size() > LONGEST_REQUEST) {
                    c->asked = true;
                    answer(*c, encode_outcome({tool::EXIT_USAGE, "",
                                               "cp290: a request longer than " +
                                                   std::to_string(LONGEST_REQUEST) + " bytes\n"}));
                }
                continue;
            }
            c->asked = true;
            take_request(s, c, c->in.substr(0, end));
        }

        daemon.turn(0);
        const std::int64_t after = s.clock->monotonic_ms();
        for (ServeParticipant* p : s.participants) p->service(after);

        // A finished connection is closed, but a borrower's stays until the borrower ends.
        std::erase_if(clients, [](const Shared& c) {
            if (!c->finished || c->borrower) return false;
            posix::close_fd(c->fd);
            return true;
        });
    }
    for (ServeParticipant* p : s.participants) p->stopping();
    daemon.abandon({tool::EXIT_BUSY, "", "cp290: the daemon stopped before the command's turn\n"});
    daemon.stop();
    for (const Shared& c : clients) posix::close_fd(c->fd);
    s.log("stopped; states saved, line closed");
    return tool::EXIT_DONE;
}

} // namespace halvo::serve
