/*
 * Holds each client connection from opening to removal and carries its one request to the daemon.
 * Bytes gather until a newline, the line becomes a run or a loan of the line, and replies collect
 * in an output buffer that the caller drains through pending() and sent(). closed() only marks a
 * connection; finished() erases it and reports its id, so it has to be called regularly. Callbacks
 * given to the daemon share ownership of the connection, so a late answer still finds valid memory
 * after the erase.
 */
#include "tool/serve/clients.h"

#include "tool/client/error.h"
#include "tool/serve/log_priority.h"

#include <utility>

namespace halvo::serve {

Clients::Clients(Daemon& daemon, std::string device, ClientPlace& place, Daemon::Log log)
    : daemon_(daemon), device_(std::move(device)), place_(place), log_(std::move(log)) {}

void Clients::opened(int id, std::int64_t now_ms) {
    now_ms_ = now_ms;
    auto c = std::make_shared<Connection>();
    c->waiting_since_ms = now_ms;
    connections_[id] = std::move(c);
}

void Clients::received(int id, std::string_view bytes, std::int64_t now_ms) {
    now_ms_ = now_ms;
    const auto it = connections_.find(id);
    if (it == connections_.end() || it->second->asked) return;
    const Shared c = it->second;
    const std::size_t end = bytes.find('\n');
    // With no newline `end` is npos and the whole chunk is taken; otherwise the newline and what
    // follows it are dropped.
    c->in.append(bytes.substr(0, end));
    if (end == std::string_view::npos) {
        if (c->in.size() > LONGEST_REQUEST) {
            c->asked = true;
            answer(*c, encode_outcome({tool::EXIT_USAGE, "",
                                       "cp290: a request longer than " +
                                           std::to_string(LONGEST_REQUEST) + " bytes\n"}));
        }
        return;
    }
    c->asked = true;
    take_request(c, std::exchange(c->in, std::string()), now_ms);
}

void Clients::closed(int id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    // The entry stays until finished() erases it. Clearing `borrower` before that keeps the line
    // from being given back twice.
    c.gone = true;
    if (c.borrower) {
        c.borrower = false;
        daemon_.take_back();
    }
}

// The view points into the connection's own buffer, so a later sent(), answer or progress text can
// invalidate it.
std::string_view Clients::pending(int id) const {
    const auto it = connections_.find(id);
    return it == connections_.end() ? std::string_view() : std::string_view(it->second->out);
}

void Clients::sent(int id, std::size_t count, std::int64_t now_ms) {
    now_ms_ = now_ms;
    const auto it = connections_.find(id);
    if (it == connections_.end() || count == 0) return;
    it->second->out.erase(0, count);
    // Any bytes taken, however few, restart the stall clock; a count of 0 does not.
    it->second->waiting_since_ms = now_ms;
}

std::vector<int> Clients::ids() const {
    std::vector<int> ids;
    ids.reserve(connections_.size());
    for (const auto& [id, c] : connections_) ids.push_back(id);
    return ids;
}

std::vector<int> Clients::finished(std::int64_t now_ms) {
    now_ms_ = now_ms;
    std::vector<int> done;
    for (auto it = connections_.begin(); it != connections_.end();) {
        const Connection& c = *it->second;
        // Only unread output counts as a stall: a client waiting on a long command with an empty
        // buffer is kept.
        const bool stalled = !c.out.empty() && now_ms - c.waiting_since_ms >= CLIENT_STALL_MS;
        if (stalled)
            log_(std::string(LOG_WARNING) + "a client that did not read its answer for " +
                 std::to_string(CLIENT_STALL_MS / 1000) + " s dropped");
        // A borrower stays after reading its answer, because the end of its connection is what
        // returns the line.
        if (c.gone || stalled || (c.answered && c.out.empty() && !c.borrower)) {
            // A dropped borrower still gives the line back.
            if (c.borrower) daemon_.take_back();
            done.push_back(it->first);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

void Clients::answer(Connection& c, const std::string& line) {
    if (c.answered || c.gone) return;
    // The clock starts when the buffer stops being empty. Adding to unread text leaves it running,
    // so steady progress output cannot keep a client that reads nothing.
    if (c.out.empty()) c.waiting_since_ms = now_ms_;
    c.out += line;
    c.answered = true; // one request a connection; the client reads its answer and closes
}

void Clients::progress_for(const Shared& c, bool wanted) {
    if (progress_ == nullptr) return;
    if (!wanted) {
        *progress_ = nullptr;
        return;
    }
    *progress_ = [this, c](const std::string& text) {
        if (c->answered || c->gone) return;
        if (c->out.empty()) c->waiting_since_ms = now_ms_;
        c->out += encode_progress(text);
    };
}

// One request line into the queue. Its working folder and environment go to the executor
// through `place_` just before the command runs.
void Clients::take_request(const Shared& c, const std::string& line, std::int64_t now_ms) {
    std::string error;
    const auto request = parse_request(line, error);
    if (!request) {
        log_(std::string(LOG_WARNING) + "a request refused: " + error);
        answer(*c, encode_outcome({tool::EXIT_USAGE, "", "cp290: " + error + "\n"}));
        return;
    }
    const std::string& device = std::holds_alternative<RunRequest>(*request)
                                    ? std::get<RunRequest>(*request).device
                                    : std::get<BorrowRequest>(*request).device;
    // A request naming no device is accepted. Otherwise `serves_` decides when set, and equality
    // with `device_` when not.
    if (!device.empty() && (serves_ ? !serves_(device) : device != device_)) {
        answer(*c, encode_serves(device_));
        return;
    }
    using Argv = std::optional<std::vector<std::string>>;
    if (const auto* run = std::get_if<RunRequest>(&*request)) {
        // It starts at once, where its client is: what needs no line is answered now, the rest
        // waits its turn (and is dropped then when its client left).
        place_ = run->place();
        progress_for(c, run->progress);
        daemon_.submit(
            run->argv, now_ms, [this, c](const Outcome& o) { answer(*c, encode_outcome(o)); },
            [c] { return !c->gone; });
        // Cleared so that a later command does not inherit this client's folder or send it
        // progress text.
        place_ = {};
        if (progress_ != nullptr) *progress_ = nullptr;
        return;
    }
    // The line is lent in its turn: the commands before it are done first.
    daemon_.submit_deferred(
        [this, c](std::int64_t) {
            // A loan to a departed client would never be returned, since closed() has already run
            // for it.
            if (c->gone) return Argv();
            std::string why;
            if (!daemon_.lend(why)) {
                answer(*c, encode_outcome({tool::EXIT_BUSY, "", "cp290 serve: " + why + "\n"}));
                return Argv();
            }
            // From here closed() or finished() owes the daemon a take_back(); a refused loan
            // leaves this false.
            c->borrower = true;
            answer(*c, encode_lent());
            return Argv();
        },
        now_ms, nullptr);
}

} // namespace halvo::serve
