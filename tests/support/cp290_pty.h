// The simulated CP-290 on a pseudo-terminal, driven by the test that owns it: the program's real
// serial code (posix::SerialLine) opens the slave side through a symbolic link, while a thread
// of this object answers on the master side from the device model, unpaced, with whatever faults
// the test switches on. Unlike the simulator's own host it can hang the line up at a chosen
// point of an exchange and put bytes on the line between commands.
//
// A hang-up closes the master side and removes the link, so the program's attempts to open the
// line again fail for good (and cannot reach another test's pseudo-terminal under a reused
// number).
#pragma once

#include "sim/simulated_cp290.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvo::test {

class Cp290OnPty {
  public:
    // A device that answers at once: no line pacing, a self-test of 10 ms, a power-line
    // transmission of 5 ms.
    static sim::Cp290Options quick();

    explicit Cp290OnPty(sim::Cp290Options options = quick());
    ~Cp290OnPty();
    Cp290OnPty(const Cp290OnPty&) = delete;
    Cp290OnPty& operator=(const Cp290OnPty&) = delete;

    // Opens the pair, links `link` to the slave side and starts answering. False with the
    // reason in `error`.
    bool start(const std::string& link, std::string& error);
    const std::string& path() const { return link_; }

    // Runs `use` on the device with the answering thread held off: to load its memory, switch
    // faults, or read what it holds.
    void with_device(const std::function<void(sim::Cp290&)>& use);
    // Hangs the line up when the device has received command byte `command` for the `nth` time
    // (from 1), just before the `after_reply_bytes`th byte of its reply would go out (0: the
    // command has been carried out, no byte of its reply has left).
    void hang_up_at(std::uint8_t command, int nth, int after_reply_bytes);
    // At the same point runs `action` instead (on the answering thread, the device held), then
    // goes on answering: a signal to the program at the moment of the test's choosing.
    void act_at(std::uint8_t command, int nth, int after_reply_bytes, std::function<void()> action);
    void hang_up();
    bool hung_up() const;
    // Each byte the device sends from now on goes out `ms` after the one before (0: at once):
    // a line that crawls.
    void crawl(int ms) { crawl_ms_ = ms; }
    // Puts bytes on the line now, as a device does between commands.
    void inject(const std::vector<std::uint8_t>& bytes);
    // Every byte the program has written.
    std::vector<std::uint8_t> received() const;

  private:
    void serve();
    void close_line(); // with mutex_ held
    void hear(std::uint8_t byte);
    bool put(std::uint8_t byte); // with mutex_ held
    std::int64_t elapsed_ms() const;

    sim::Cp290 device_;
    mutable std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> crawl_ms_{0};
    int master_ = -1;
    std::string link_;
    std::int64_t started_ns_ = 0;
    std::vector<std::uint8_t> received_;

    // Where the next command begins, and the hang-up that is planned.
    int syncs_ = 0;
    int hang_command_ = -1;
    int hang_nth_ = 0;
    int hang_after_ = 0;
    std::function<void()> action_; // none: the planned point hangs the line up
    int seen_ = 0;                 // times the planned command has been received
    bool armed_ = false;           // the planned command is being answered
    int sent_ = 0;                 // reply bytes sent since it was received
    bool hung_up_ = false;
};

} // namespace halvo::test
