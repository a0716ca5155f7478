// Holds the interface's table to a schedule file (`cp290 serve --schedule FILE`). The file is
// read when file_changed() was told (its folder watched, SIGHUP) and at the first run; a file
// with errors is refused, each error logged as FILE:LINE:COLUMN, and the schedule in force stays
// (the refusal is kept for the status: last_refusal()). The schedule in force is resolved for
// the local date (sun times at the config's place) and applied at the open, after each local
// midnight, after each change of the host's offset from UTC, after the file was read, and after
// the daily check found the interface's table changed. Only the slots that differ from the kept
// table are sent (schedule::PLAN_APPLY).
//
// The schedule owns the slots its lines take (facts().slots: slot and line): those are brought
// to the file, a vacant one cleared. An event in any other slot is the interface's own and is
// kept: a client's `event set 100 ...` outside the schedule stays through every midnight. A
// slot a line took before the file changed and takes no more is cleared once with the new file
// (it was the schedule's), and is free from then on.
//
// The daemon runs it as a job once due_ms() has come: run() on the job's client. Log: "schedule
// FILE applied for 2026-06-15 (a new day): 1 to download (3), 2 left alone", "schedule FILE
// refused: 2 errors, nothing sent; the schedule in force is kept".
#pragma once

#include "tool/client/client.h"
#include "tool/client/schedule_facts.h"
#include "tool/schedule/resolve.h"
#include "tool/serve/clock.h"
#include "tool/serve/keeper/kept_interface.h"
#include "tool/serve/keeper/schedule_source.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace halvo::serve {

class ScheduleKeeper {
  public:
    using Log = std::function<void(const std::string&)>;

    // `stopping`: true once the daemon stops (the apply ends before its next slot).
    ScheduleKeeper(Clock& clock, KeptInterface& kept, Log log, ScheduleSource source,
                   std::function<bool()> stopping = {});

    // Called with the kept table before an apply that sends something (a backup is taken).
    void before_change(std::function<void(const EventTable&)> call) {
        before_change_ = std::move(call);
    }
    // The file may have changed: it is read again at the next run.
    void file_changed() { reread_ = true; }
    // The line opened, or the daily check found the table changed: applied anew.
    void table_may_differ() { applied_day_.reset(); }

    std::optional<std::int64_t> due_ms();
    // Reads, resolves and applies, as due. Throws what the client throws (then applied anew at
    // the next run).
    void run(tool::Client& client);

    tool::ScheduleFacts facts();
    struct Refusal {
        std::string where;   // FILE:LINE:COLUMN of the first error, or FILE when it was not read
        std::string message; // that error's, or why the file was not read
        int errors = 0;
        std::int64_t at = 0; // Unix seconds
    };
    // The last refusal of the file, until a read of it is taken.
    const std::optional<Refusal>& last_refusal() const { return refusal_; }
    // Schedules applied (each time the slots that differ were sent, or none differed).
    int applies() const { return applies_; }
    const std::string& file() const { return source_.file; }

  private:
    bool read(std::int64_t unix);
    void apply(tool::Client& client, std::int64_t unix, const std::string& why);
    schedule::When when_of(std::int64_t day);

    Clock& clock_;
    KeptInterface& kept_;
    Log log_;
    ScheduleSource source_;
    std::function<bool()> stopping_;
    std::function<void(const EventTable&)> before_change_;
    std::optional<std::string> text_; // in force; none before a good read
    bool reread_ = true;
    std::optional<std::int64_t> applied_day_; // the local day it was last resolved for
    int applied_offset_ = 0;
    std::optional<std::int64_t> applied_at_; // unix seconds
    int applies_ = 0;
    std::bitset<EVENT_SLOTS> owned_; // the slots the last applied resolution took
    std::map<int, int> lines_;       // slot: line, of the text in force
    std::optional<Refusal> refusal_;
};

} // namespace halvo::serve
