/*
 * Turns waits on the line into suspensions of the running strand. Reads, writes and waits for
 * input reach await(), directly or through pace(); it records what would end the wait, and the
 * loop asks ready() before it resumes the strand. Off a strand, the calls wait on the wrapped line
 * itself. The fields describe one wait at a time, so two strands must not wait here together.
 */
#include "tool/serve/job_line.h"

#include "tool/serve/daemon.h"
#include "tool/serve/strand.h"

namespace halvo::serve {

bool JobLine::ready(std::int64_t now_ms) {
    if (due_ms_ >= 0 && now_ms >= due_ms_) return true;
    if (!on_input_) return false;
    if (input_seen_) return true;
    return line_.input_waiting();
}

// input_seen_ is cleared before the suspension, so only input seen during this wait ends it, and
// is left as it is afterwards for read() to look at.
void JobLine::await(std::int64_t due_ms, bool on_input) {
    due_ms_ = due_ms;
    on_input_ = on_input;
    input_seen_ = false;
    Strand::suspend();
    due_ms_ = -1;
    on_input_ = false;
    paced_at_ = clock_.monotonic_ms();
}

void JobLine::pace() {
    if (Strand::current() == nullptr) return;
    const std::int64_t now = clock_.monotonic_ms();
    if (now - paced_at_ < WAIT_SERVICE_MS) return;
    await(now, false);
}

std::uint8_t JobLine::read(AuxWait wait) {
    pace();
    if (waits_.polled && Strand::current() != nullptr && !line_.input_waiting()) {
        const int limit =
            wait == AuxWait::SELF_TEST ? waits_.self_test_limit_ms : waits_.reply_limit_ms;
        // With the default reply limit, a read begun at 5000 ms has until 15000.
        const std::int64_t deadline = clock_.monotonic_ms() + limit;
        for (;;) {
            await(deadline, true);
            if (line_.input_waiting()) break;
            if (clock_.monotonic_ms() >= deadline) {
                if (waits_.no_answer) throw LINK_ERROR(waits_.no_answer(wait));
                break; // the line's own read says it
            }
            if (input_seen_) break; // a hang-up: the read tells it
        }
    }
    const std::uint8_t byte = line_.read(wait);
    ++taken_;
    return byte;
}

void JobLine::write(std::uint8_t byte) {
    pace();
    line_.write(byte);
}

bool JobLine::input_waiting() {
    if (spent()) return false;
    return line_.input_waiting();
}

bool JobLine::wait_input(int ms) {
    if (spent()) return false;
    if (ms <= 0 || !waits_.polled || Strand::current() == nullptr) {
        pace();
        return line_.wait_input(ms);
    }
    if (line_.input_waiting()) return true;
    await(clock_.monotonic_ms() + ms, true);
    return line_.wait_input(0);
}

} // namespace halvo::serve
