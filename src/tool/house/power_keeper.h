// The power watch (power_watch.h) as a task of the daemon's keeper (serve/keeper/keeper_task.h):
// told of each open of the line (its identity), each status and each exchange, and run on the
// keeper's strand when due. With `power_loss = warn` a cut it told of holds the daemon's own
// writes (the kept clock and schedule) until the interface is set up again; with `restore` the
// recovery writes the table last known and the kept schedule is applied anew after it (only the
// slots that differ for today).
//
//     daemon.add_task(std::make_unique<house::PowerKeeper>(daemon.clock(), kept, log, policy));
#pragma once

#include "tool/house/power_watch.h"
#include "tool/serve/keeper/keeper_task.h"

namespace halvo::house {

class PowerKeeper : public serve::KeeperTask {
  public:
    PowerKeeper(serve::Clock& clock, serve::KeptInterface& kept, PowerWatch::Log log,
                tool::PowerLoss policy)
        : policy_(policy), watch_(clock, kept, std::move(log), policy) {}

    void line_opened(const std::string& identity, const tool::Status& status) override {
        watch_.line_opened(identity);
        if (status.interface_status != 0 && status.base_housecode)
            watch_.base_seen(*status.base_housecode);
        watch_.status_seen(status.interface_status);
    }
    void line_closed() override { watch_.line_closed(); }
    void status_seen(std::uint8_t interface_status) override {
        watch_.status_seen(interface_status);
    }
    void line_used() override { watch_.line_used(); }
    std::optional<std::int64_t> due_ms() override { return watch_.due_ms(); }
    void run(tool::Client& client) override { watch_.run(client); }
    bool holds_writes() const override {
        return policy_ == tool::PowerLoss::WARN && watch_.cut_noticed();
    }
    bool runs_while_held() const override { return true; } // it minds the line's identity
    std::optional<std::int64_t> last_recovery() const override { return watch_.last_recovery(); }

  private:
    tool::PowerLoss policy_;
    PowerWatch watch_;
};

} // namespace halvo::house
