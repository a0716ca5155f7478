// Holds the interface's clock to the host's local time (`cp290 serve --keep-clock`): a set when
// the open's status shows another minute, an hourly check (a status read in the second half of
// the hour's first minute, and a set when it shows another minute), and a set in the first
// minute after the host's offset from UTC changed (summer time), and a check brought forward when
// the host's clock steps (its wall time moves other than its monotonic time: NTP, a hand set, a
// resume). A set goes out only in the first half of a minute, so that the interface, set to the
// minute's start, reads as that minute.
// Log: "clock set to MON 10:00 (at the open): it was 7 minutes behind", "the host's clock stepped
// back 300 s: the interface's clock is checked".
//
// The daemon runs it as a job: when due_ms() has come, run() on the job's client (a run before
// then sends nothing). due_ms() finds the next change of the host's offset from the clock.
#pragma once

#include "tool/client/client.h"
#include "tool/serve/clock.h"
#include "tool/serve/keeper/kept_interface.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace halvo::serve {

class ClockKeeper {
  public:
    using Log = std::function<void(const std::string&)>;

    ClockKeeper(Clock& clock, KeptInterface& kept, Log log);

    // The line opened; `status` was read at the open (a set is due when it shows another minute
    // than local time's).
    void opened(const tool::Status& status);
    // The monotonic ms at which run() is to be called (now or earlier: at once).
    std::optional<std::int64_t> due_ms();
    // The set or the hourly check, when due. Throws what the client throws.
    void run(tool::Client& client);
    // The clock sets sent.
    int sets() const { return sets_; }

  private:
    void note_offset(std::int64_t unix);
    void note_step(std::int64_t now_ms, std::int64_t unix);
    void mind(const tool::Status& status, const std::string& why);

    Clock& clock_;
    KeptInterface& kept_;
    Log log_;
    bool opened_ = false;
    std::optional<int> offset_; // the host's, as last seen
    bool set_due_ = false;      // a set waits for the first half of a minute
    std::string why_;
    std::int64_t next_check_ = 0; // unix seconds
    // The monotonic ms and unix seconds at the last look, for a step of the host's clock.
    std::optional<std::pair<std::int64_t, std::int64_t>> seen_;
    int sets_ = 0;
};

} // namespace halvo::serve
