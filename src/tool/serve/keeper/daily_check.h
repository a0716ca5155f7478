// Once a day, at the local minute `verify_at`, the interface's event table is uploaded and
// compared with the kept one; the interface's wins and is kept from then on. The open's upload
// counts as that day's check. Log: "daily check: the kept event table is the interface's", "daily
// check: the interface's event table differs from the kept one in slots 3, 7; the interface's is
// kept", or (nothing kept) "daily check: the event table read, 12 timer events".
//
// The daemon runs it as a job once due_ms() has come: run() on the job's client.
#pragma once

#include "tool/client/client.h"
#include "tool/serve/clock.h"
#include "tool/serve/keeper/kept_interface.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace halvo::serve {

class DailyCheck {
  public:
    using Log = std::function<void(const std::string&)>;

    // `verify_at`: the local minute of the day; none: never.
    DailyCheck(Clock& clock, KeptInterface& kept, Log log, std::optional<int> verify_at);

    // The line opened with an upload: today's check is done.
    void opened();
    std::optional<std::int64_t> due_ms();
    // The upload and the comparison, when due. True when the interface's table differed from
    // the kept one, or none was kept (a kept schedule is then to be applied again).
    bool run(tool::Client& client);

  private:
    Clock& clock_;
    KeptInterface& kept_;
    Log log_;
    std::optional<int> verify_at_;
    std::optional<std::int64_t> verified_day_; // local day of the last check
};

} // namespace halvo::serve
