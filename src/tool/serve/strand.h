// A stack of its own for one piece of work that waits (a command, the keeper's turn), handed
// control strictly one at a time with its owner: resume() runs the work until it calls
// Strand::suspend() or ends, and returns; suspend() returns at the next resume(). Only one of
// the owner and the strand runs at any moment, so what they share needs no lock and every run
// is deterministic. The work keeps its own locals and its place in the code across a wait, so a
// command written as straight-line blocking code (tool::Client over a line) runs unchanged.
//
//     Strand s([&] { ...; Strand::suspend(); ...; });
//     while (!s.resume()) { ... the owner's own work ... }
//
// A strand destroyed before its work ended unwinds it: suspend() throws Strand::Unwind, which
// the work must let pass (it is no std::exception). An exception that escapes the work is kept
// and rethrown by the resume() that saw it end.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace halvo::serve {

class Strand {
  public:
    struct Unwind {};

    explicit Strand(std::function<void()> work);
    ~Strand();
    Strand(const Strand&) = delete;
    Strand& operator=(const Strand&) = delete;

    // Runs the work until it suspends (false) or ends (true). From the owner only.
    bool resume();
    bool finished() const { return finished_; }
    bool started() const { return worker_.joinable(); }

    // From inside the work: hands control back to the owner until the next resume().
    static void suspend();
    // The strand whose work is running on this thread, or null (the owner's own thread).
    static Strand* current();

  private:
    void body();
    void hand_to_owner(std::unique_lock<std::mutex>& lock);

    std::function<void()> work_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    bool strand_turn_ = false; // whose turn it is
    bool finished_ = false;
    bool unwinding_ = false;
    std::exception_ptr escaped_;
};

} // namespace halvo::serve
