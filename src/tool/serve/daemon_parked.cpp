// A command that waits without the line: `scene NAME --wait` follows its scene's steps, which the
// daemon sends as its own commands meanwhile (daemon.h: park()).
#include "tool/serve/daemon.h"

namespace halvo::serve {

bool Daemon::park(std::function<bool()> over) {
    Job* job = running_;
    if (job == nullptr || Strand::current() == nullptr) return over();
    if (holder_ == job) { // the line goes to the next in the queue
        holder_ = nullptr;
        line_.reset();
    }
    job->over = std::move(over);
    parked_.push_back(job);
    Strand::suspend();
    job->over = nullptr;
    return !job->stopping;
}

void Daemon::wake_parked() {
    for (Job* job : std::vector<Job*>(parked_)) {
        if (job->wanted && !job->wanted()) { // its client left: unwound unanswered
            forget_job(*job);
            continue;
        }
        if (!job->over()) continue;
        std::erase(parked_, job);
        resume_job(*job);
    }
}

} // namespace halvo::serve
