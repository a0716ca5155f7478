/*
 * Runs the work on a thread of its own while strand_turn_ says which side may go on; the condition
 * variable only wakes the other to look. That flag is changed under mutex_, and finished_ is set
 * together with it, so resume() sees the end and the returned turn at once.
 */
#include "tool/serve/strand.h"

#include <utility>

namespace halvo::serve {

namespace {
thread_local Strand* running = nullptr;
} // namespace

Strand::Strand(std::function<void()> work) : work_(std::move(work)) {}

Strand::~Strand() {
    if (!worker_.joinable()) return;
    if (!finished_) {
        unwinding_ = true;
        resume(); // suspend() throws Unwind: the work's stack unwinds to body()
    }
    worker_.join();
}

void Strand::body() {
    running = this;
    std::unique_lock lock(mutex_);
    turn_changed_.wait(lock, [this] { return strand_turn_; });
    if (!unwinding_) {
        // The work runs unlocked, since suspend() takes the same mutex and would otherwise lock it
        // twice.
        lock.unlock();
        try {
            work_();
        } catch (const Unwind&) {
        } catch (...) {
            escaped_ = std::current_exception();
        }
        lock.lock();
    }
    finished_ = true;
    strand_turn_ = false;
    turn_changed_.notify_all();
}

bool Strand::resume() {
    if (finished_) return true;
    if (!worker_.joinable()) worker_ = std::thread([this] { body(); });
    std::unique_lock lock(mutex_);
    strand_turn_ = true;
    turn_changed_.notify_all();
    turn_changed_.wait(lock, [this] { return !strand_turn_; });
    // Emptied as it is thrown, and later calls return true above, so an escaped exception reaches
    // the owner once.
    if (finished_ && escaped_) std::rethrow_exception(std::exchange(escaped_, nullptr));
    return finished_;
}

void Strand::hand_to_owner(std::unique_lock<std::mutex>& lock) {
    strand_turn_ = false;
    turn_changed_.notify_all();
    turn_changed_.wait(lock, [this] { return strand_turn_; });
}

void Strand::suspend() {
    Strand* self = running;
    if (self == nullptr) return; // the owner's own thread: nothing to hand back to
    std::unique_lock lock(self->mutex_);
    self->hand_to_owner(lock);
    if (self->unwinding_) throw Unwind{};
}

Strand* Strand::current() {
    return running;
}

} // namespace halvo::serve
