// Catch-up (catch_up.h, config `catch_up = on`) as a task of the daemon's keeper: after a gap (the
// daemon's start, the line back after it was down, the interface healthy again after a power
// cut; not the line given back by the menu program) each unit the kept table drives gets the state
// its last event of today before now gave it, once, logged ("catch-up: A1 on (slot 2, 07:00)"). The
// kept table is the schedule: a kept schedule's resolution for today once it is applied, else the
// interface's own events. A unit whose last event was seen to run today (its timer report) is left
// alone.
//
//     daemon.add_task(std::make_unique<house::CatchUpKeeper>(daemon.clock(), daemon.kept(), log));
#pragma once

#include "tool/house/catch_up.h"
#include "tool/serve/clock.h"
#include "tool/serve/keeper/keeper_task.h"
#include "tool/serve/keeper/kept_interface.h"

#include <functional>
#include <set>

namespace halvo::house {

class CatchUpKeeper : public serve::KeeperTask {
  public:
    using Log = std::function<void(const std::string&)>;
    CatchUpKeeper(serve::Clock& clock, serve::KeptInterface& kept, Log log)
        : clock_(clock), kept_(kept), log_(std::move(log)) {}

    void line_opened(const std::string& identity, const tool::Status& status) override;
    void line_closed() override { open_ = false; }
    // What the menu program did with the line is its user's: nothing is caught up after it.
    void line_lent() override {
        open_ = false;
        lent_ = true;
    }
    void status_seen(std::uint8_t interface_status) override;
    void timer_ran(int slot) override;
    std::optional<std::int64_t> due_ms() override;
    void run(tool::Client& client) override;

    // The steps sent so far, for the status and tests.
    int sent() const { return sent_; }

  private:
    // Today's local day; the slots seen to run are forgotten when it changes.
    std::int64_t today();

    serve::Clock& clock_;
    serve::KeptInterface& kept_;
    Log log_;
    bool open_ = false;
    bool pending_ = false;
    bool lent_ = false;
    bool blank_ = false; // the interface showed status 0: caught up once it is healthy again
    std::set<int> ran_;
    std::int64_t ran_day_ = 0;
    int sent_ = 0;
};

} // namespace halvo::house
