// The daemon's commands as jobs: each starts at once on a strand of its own, waits in the queue
// when it asks for the line, holds the line in its turn, and is parked while it waits (--wait)
// for a lent line; the keeper's step takes the line when no command wants it (daemon.h).
#include "tool/serve/daemon.h"

#include "tool/client/client.h"
#include "tool/client/error.h"
#include "tool/serve/log_priority.h"

#include <algorithm>
#include <cmath>

namespace halvo::serve {

namespace {

Outcome usage(const std::string& message) {
    return Outcome{tool::EXIT_USAGE, "", "cp290: " + message + "\n"};
}

constexpr const char* LENT = "the line is lent to the menu program (halvo)";

std::string words_of(const std::vector<std::string>& argv) {
    std::string words;
    for (const std::string& arg : argv) words += (words.empty() ? "" : " ") + arg;
    return words;
}

} // namespace

Daemon::Job& Daemon::new_job(std::vector<std::string> argv, std::int64_t accepted_ms, Done done) {
    // Each job is a heap object of its own, so the Job* in the queues and the reference its strand
    // captures stay valid while jobs_ grows or loses others.
    jobs_.push_back(std::make_unique<Job>());
    Job& job = *jobs_.back();
    job.id = next_id_++;
    job.argv = std::move(argv);
    job.accepted_ms = accepted_ms;
    job.done = std::move(done);
    return job;
}

// Drops first, then counts: a waiting command that the new one replaces goes without an answer and
// is not counted. Only queue_ is looked at, so the line's holder and the jobs parked or waiting
// for a lent line count for nothing here.
bool Daemon::admit(const Submission& how) {
    std::size_t waiting = 0;
    // A copy, since forget_job() erases from queue_ during the walk.
    for (Job* job : std::vector<Job*>(queue_.begin(), queue_.end())) {
        if (replaces(how, job->how)) {
            log_(std::string(from_name(how.from)) + ": a waiting command for " + how.unit +
                 " replaced by a newer one");
            forget_job(*job); // unanswered: its sender asked again
        } else if (job->how.from == how.from) {
            ++waiting;
        }
    }
    if (!capped(how.from) || waiting < WAITING_CAP) return true;
    log_(std::string(LOG_WARNING) + from_name(how.from) + ": a command refused, " +
         std::to_string(WAITING_CAP) + " of its commands wait already");
    return false;
}

std::uint64_t Daemon::submit(std::vector<std::string> argv, std::int64_t accepted_ms, Done done,
                             std::function<bool()> wanted, Submission how) {
    if (!admit(how)) return 0;
    Job& job = new_job(std::move(argv), accepted_ms, std::move(done));
    job.wanted = std::move(wanted);
    job.how = std::move(how);
    // Read before the start: a command that ends without suspending is destroyed inside
    // start_job(), which leaves job dangling.
    const std::uint64_t id = job.id;
    start_job(job);
    return id;
}

// Queues a job with no strand and no words yet; grant_next() calls take when the job's turn comes,
// so the words are settled then and not at submission. As with submit(), 0 means refused, and done
// is then not called.
std::uint64_t Daemon::submit_deferred(Take take, std::int64_t accepted_ms, Done done,
                                      Submission how) {
    if (!admit(how)) return 0;
    Job& job = new_job({}, accepted_ms, std::move(done));
    job.how = std::move(how);
    job.take = std::move(take);
    queue_.push_back(&job);
    return job.id;
}

namespace {

std::vector<std::string> argv_of(const CommandRequest& request) {
    std::vector<std::string> argv = request.options;
    const std::vector<std::string> words = REQUEST_WORDS(request);
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

} // namespace

std::uint64_t Daemon::submit_request(const CommandRequest& request, std::int64_t accepted_ms,
                                     Done done) {
    return submit(argv_of(request), accepted_ms, std::move(done), {}, request.how);
}

std::uint64_t Daemon::submit_request_deferred(TakeCommandRequest take, std::int64_t accepted_ms,
                                              Done done, Submission how) {
    return submit_deferred(
        [take = std::move(take)](std::int64_t now_ms) -> std::optional<std::vector<std::string>> {
            const std::optional<CommandRequest> request = take(now_ms);
            if (!request) return std::nullopt;
            return argv_of(*request);
        },
        accepted_ms, std::move(done), std::move(how));
}

// Runs the command on a new strand up to its first suspension or its end. The line is fetched
// through line_for_command() only when the executor asks for it, so a command that never asks
// never enters the queue.
void Daemon::start_job(Job& job) {
    job.strand = std::make_unique<Strand>([this, &job] {
        if (job.argv.empty()) {
            job.outcome = usage("no command given");
            return;
        }
        try {
            job.outcome = execute(job.argv, LineFor{[this, &job](double wait) -> AuxDevice& {
                                      return line_for_command(job, wait);
                                  }});
        } catch (const Abandoned&) {
            job.outcome = *job.abandoned;
        }
    });
    resume_job(job);
}

// Gives control to the job's strand until it suspends or ends; an exception that leaves the strand
// counts as its end. running_ is set just for that span: park() and exchange_starting() read it to
// know whose code is running. A finished job is destroyed here, so callers must not touch it
// afterwards.
void Daemon::resume_job(Job& job) {
    bool finished = false;
    running_ = &job;
    paced_.resumed(clock_.monotonic_ms());
    try {
        finished = job.strand->resume();
    } catch (const std::exception& e) {
        // What escaped the command's own handling: it fails, the daemon goes on.
        log_(std::string(LOG_ERROR) + "command (" + words_of(job.argv) +
             ") failed inside the daemon: " + e.what());
        job.outcome = {EXIT_INTERNAL, "",
                       "cp290: failed inside the daemon: " + std::string(e.what()) + "\n"};
        finished = true;
    } catch (...) {
        log_(std::string(LOG_ERROR) + "command (" + words_of(job.argv) +
             ") failed inside the daemon");
        job.outcome = {EXIT_INTERNAL, "", "cp290: failed inside the daemon\n"};
        finished = true;
    }
    running_ = nullptr;
    if (finished) finish_job(job);
}

void Daemon::finish_job(Job& job) {
    if (holder_ == &job) {
        holder_ = nullptr;
        if (job.used_line && line_.midway()) forget_table("a command's exchange was not finished");
        line_.reset();
    }
    if (job.used_line && job.how.from == From::CLIENT && job.outcome.exit == 0) identity_taken();
    if (job.used_line)
        log_("command " + std::to_string(job.id) + " (" + words_of(job.argv) + ", from " +
             std::string(from_name(job.how.from)) + ", waited " +
             std::to_string(clock_.monotonic_ms() - job.accepted_ms) + " ms): exit " +
             std::to_string(job.outcome.exit));
    // Taken out of the job first, since forget_job() destroys it. The answer comes last, when no
    // list points to the job any more.
    const Done done = std::move(job.done);
    const Outcome outcome = job.outcome;
    forget_job(job);
    if (!done) return;
    try {
        done(outcome);
    } catch (const std::exception& e) {
        log_(std::string(LOG_ERROR) + "a command's answer failed: " + e.what());
    }
}

// Takes the job out of each list that may point to it, then destroys it. It calls no done, so a
// caller that owes an answer must have moved it out before.
void Daemon::forget_job(Job& job) {
    if (holder_ == &job) holder_ = nullptr;
    std::erase(queue_, &job);
    std::erase(waiting_lent_, &job);
    std::erase(parked_, &job);
    // Its strand, when suspended, unwinds here.
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [&job](const std::unique_ptr<Job>& j) { return j.get() == &job; });
    if (it == jobs_.end()) return;
    // Moved out before the erase, so that jobs_ is already in order when the strand's unwinding
    // runs.
    std::unique_ptr<Job> gone = std::move(*it);
    jobs_.erase(it);
    gone.reset();
}

// Runs on the job's own strand and returns only once the job holds a line that is neither lent nor
// down. A deferred job is the holder before its strand exists and skips the queue, as does a
// command that asks again without having parked.
AuxDevice& Daemon::line_for_command(Job& job, double wait_seconds) {
    if (holder_ != &job) {
        queue_.push_back(&job); // its turn comes in grant_next()
        Strand::suspend();
        if (job.abandoned) throw Abandoned{};
    }
    job.used_line = true;
    while (lent_) {
        // A negative until_ms means no wait was begun yet. It is set once, so a job waits for a
        // lent line a single time: a wait of 2.5 s begun at 10000 ms ends at 12500.
        if (job.until_ms < 0 && wait_seconds > 0) {
            // It waits for the line to be given back, without holding the queue.
            job.until_ms = clock_.monotonic_ms() + static_cast<std::int64_t>(wait_seconds * 1000);
            holder_ = nullptr;
            line_.reset();
            waiting_lent_.push_back(&job);
            Strand::suspend();
            if (job.abandoned) throw Abandoned{};
            continue; // its turn again: the line is back, or its time is spent
        }
        // The time told runs from acceptance, queueing included: accepted at 1000 ms and now at
        // 61600 gives 60.6, told as 61 s.
        if (job.until_ms >= 0)
            throw tool::ToolError(
                tool::EXIT_BUSY,
                std::string(LENT) + "; gave up after " +
                    std::to_string(std::lround(
                        static_cast<double>(clock_.monotonic_ms() - job.accepted_ms) / 1000.0)) +
                    " s (--wait)");
        throw tool::ToolError(tool::EXIT_BUSY, std::string(LENT) + "; try again later");
    }
    if (!available_) {
        std::string error;
        if (!reconnect(error))
            throw tool::ToolError(tool::EXIT_DEVICE, "the line is down: " + error);
    }
    drain();
    line_.reset();
    return line_;
}

// Needs a non-empty queue. holder_ is set before the strand runs, because line_for_command()
// compares it to tell whether the job may go on.
void Daemon::grant_next() {
    Job* job = queue_.front();
    queue_.pop_front();
    if (job->wanted && !job->wanted()) { // its client left before its turn
        forget_job(*job);
        return;
    }
    holder_ = job;
    job_events_ = 0;
    line_.new_job();
    if (job->strand) {
        resume_job(*job);
        return;
    }
    if (job->take) {
        auto argv = job->take(clock_.monotonic_ms());
        if (!argv) {
            forget_job(*job);
            return;
        }
        job->argv = std::move(*argv);
    }
    start_job(*job);
}

// The order decides who gets the line: its present holder, an unfinished keeper step, the queue,
// then a new keeper step. The first two come before the check for a stop, so work already begun on
// the line is still resumed.
void Daemon::turn(int listen_ms) {
    release_waiting(!lent_);
    wake_parked();
    states_.save_if_due();
    history_.save_if_due();
    const std::int64_t now = clock_.monotonic_ms();
    if (holder_ != nullptr) { // a command on the line: it goes on once what it waits for came
        if (paced_.ready(now)) resume_job(*holder_);
        return;
    }
    if (keeper_busy_) {
        if (paced_.ready(now)) keeper_turn(listen_ms);
        return;
    }
    if (stop_requested_) return; // no other work is given the line
    // Served even while the line is lent: line_for_command() then refuses the command or moves it
    // to waiting_lent_.
    if (!queue_.empty()) {
        grant_next();
        return;
    }
    if (lent_) return;
    if (!available_ && now < next_retry_ms_) return;
    keeper_turn(listen_ms);
}

// The keeper's strand outlives its steps: each ends by clearing keeper_busy_ and suspending. A
// resume may also return in the middle of a step that waits on the line; keeper_busy_ then stays
// true, and turn() comes back here once paced_ is ready. After an exception the strand is dropped
// and the next call builds another.
void Daemon::keeper_turn(int listen_ms) {
    if (!keeper_)
        keeper_ = std::make_unique<Strand>([this] {
            for (;;) {
                keeper_step(keeper_listen_ms_);
                keeper_busy_ = false;
                Strand::suspend();
            }
        });
    if (!keeper_busy_) keeper_listen_ms_ = listen_ms;
    keeper_busy_ = true;
    paced_.resumed(clock_.monotonic_ms());
    try {
        keeper_->resume();
    } catch (const std::exception& e) {
        log_(std::string(LOG_ERROR) + "the daemon's own work failed: " + e.what());
        keeper_busy_ = false;
        keeper_.reset();
        line_.reset();
    }
}

void Daemon::keeper_step(int listen_ms) {
    if (!available_) {
        std::string error;
        reconnect(error);
        return;
    }
    if (keep_up()) return;
    try {
        tool::Client client(line_, exchange_clock_);
        std::size_t noise = 0;
        paced_.budget(NOISE_BUDGET);
        const auto report = client.wait_report(listen_ms, noise);
        // A report that does not come whole within the gap between its bytes is noise: the line
        // stays up.
        if (noise > 0) log_("line noise: " + std::to_string(noise) + " bytes dropped");
        // The device sends its own reports between commands only.
        if (report) handle(*report, kept_.classify(*report));
        line_.reset();
    } catch (const LINK_ERROR& e) {
        line_down(e.what());
    }
}

// Gives the time in ms until the nearest due work: 0 when something is overdue, -1 when nothing
// has a due time.
int Daemon::due_in_ms() {
    const std::int64_t now = clock_.monotonic_ms();
    std::int64_t due = -1;
    const auto at = [&](std::int64_t when) {
        const std::int64_t in = std::max<std::int64_t>(0, when - now);
        if (due < 0 || in < due) due = in;
    };
    if (holder_ != nullptr || keeper_busy_) {
        if (paced_.due_ms() >= 0) at(paced_.due_ms());
    } else if (!queue_.empty() && !stop_requested_) {
        // Left out while stopping, since turn() grants nothing then and a due time of 0 would come
        // back on each call.
        at(now);
    }
    if (const auto save = states_.due_ms()) at(*save);
    if (const auto save = history_.due_ms()) at(*save);
    // The keeper's next task (the file changed, the hour's check, a new day...).
    if (const auto task = keeper_due_ms(); task && available_ && !lent_) at(*task);
    for (const Job* job : waiting_lent_) at(job->until_ms);
    return static_cast<int>(std::min<std::int64_t>(due, 24 * 3600 * 1000));
}

void Daemon::release_waiting(bool all) {
    // Back to the queue's front, in their order: the line is back, or their time is spent.
    const std::int64_t now = clock_.monotonic_ms();
    std::deque<Job*> still;
    std::deque<Job*> ready;
    for (Job* job : waiting_lent_) (all || now >= job->until_ms ? ready : still).push_back(job);
    waiting_lent_ = std::move(still);
    // Pushed from last to first to keep the order: A and B ready before a queue of C gives A, B,
    // C.
    for (auto it = ready.rbegin(); it != ready.rend(); ++it) queue_.push_front(*it);
}

// Throwing before an exchange begins stops a command between exchanges, not inside one. running_
// is null while the keeper works, so this stops only the command that holds the line; execute()
// turns the throw into its answer.
void Daemon::exchange_starting(int previous_command) {
    paced_.budget(NOISE_BUDGET); // the purge before the exchange
    for (const auto& task : tasks_) task->line_used();
    // Not between a base housecode's two changes: an erase goes through another housecode.
    if (stop_requested_ && running_ != nullptr && running_ == holder_ &&
        previous_command != COMMAND_BYTE(Command::SET_BASE_HOUSECODE))
        throw JobStopped{job_events_};
}

// Ends the waiting jobs, those waiting for a lent line included. Parked ones go first: park()
// returns false to them, and one that then asks for the line lands in queue_, where the loop below
// ends it too. The line's holder is in neither list and is left alone.
void Daemon::abandon(const Outcome& outcome) {
    release_waiting(true);
    for (Job* job : std::vector<Job*>(parked_)) {
        job->stopping = true;
        std::erase(parked_, job);
        resume_job(*job); // it answers what it did
    }
    while (!queue_.empty()) {
        Job* job = queue_.front();
        queue_.pop_front();
        job->abandoned = outcome;
        if (job->strand) {
            resume_job(*job); // it ends with the outcome
            continue;
        }
        const Done done = std::move(job->done);
        forget_job(*job);
        if (done) done(outcome);
    }
}

// Turns exceptions into answers while still on the strand. The handlers are tried in order, so the
// general one stands last; what is not a std::exception passes on to start_job() or resume_job().
Outcome Daemon::execute(const std::vector<std::string>& argv, const LineFor& line) {
    try {
        return executor_(argv, line);
    } catch (const LINK_ERROR& e) {
        return Outcome{tool::EXIT_DEVICE, "", "cp290: " + std::string(e.what()) + "\n"};
    } catch (const tool::ToolError& e) {
        return Outcome{e.code, "", "cp290: " + std::string(e.what()) + "\n"};
    } catch (const JobStopped& e) {
        return Outcome{tool::EXIT_DEVICE, "",
                       "cp290: the daemon is stopping: stopped after " +
                           std::to_string(e.events_written) + " events written\n"};
    } catch (const std::exception& e) {
        // A fault of the command's own: it fails, the daemon goes on.
        log_("command (" + words_of(argv) + ") failed inside the daemon: " + e.what());
        return Outcome{EXIT_INTERNAL, "",
                       "cp290: failed inside the daemon: " + std::string(e.what()) + "\n"};
    }
}

} // namespace halvo::serve
