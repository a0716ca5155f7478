// A task of the keeper that a part outside the daemon's own library brings (tool/house: the power
// watch, catch-up): the daemon tells it what happens on the line and runs it on the keeper's
// strand, over the keeper's client, once due_ms() has come and no command wants the line. Tasks
// run before the kept clock and schedule, in the order they were added.
//
//     daemon.add_task(std::make_unique<house::PowerKeeper>(...));
#pragma once

#include "tool/client/client.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvo::serve {

struct KeeperTask {
    virtual ~KeeperTask() = default;
    // The line opened (its identity, empty when not known) and its first status was read.
    virtual void line_opened(const std::string& identity, const tool::Status& status) {
        (void)identity;
        (void)status;
    }
    // The line closed or went down.
    virtual void line_closed() {}
    // The line was lent (to the menu program): closed while someone else uses it.
    virtual void line_lent() { line_closed(); }
    // The interface status of an acknowledge (told after the kept interface took the exchange)
    // or of a report.
    virtual void status_seen(std::uint8_t interface_status) { (void)interface_status; }
    // An exchange is about to start (a command's or the keeper's).
    virtual void line_used() {}
    // A timer event of the kept table ran (its report came), in `slot`.
    virtual void timer_ran(int slot) { (void)slot; }
    // The monotonic ms the task is due at; none: not due.
    virtual std::optional<std::int64_t> due_ms() = 0;
    // Its work, due. Throws what the client throws.
    virtual void run(tool::Client& client) = 0;
    // The daemon's own writes (the kept clock and schedule, the other tasks) wait while this is
    // true.
    virtual bool holds_writes() const { return false; }
    // Whether it runs while the daemon's writes wait (a blank interface on another line, a task
    // that holds them): a task that minds the line's identity itself.
    virtual bool runs_while_held() const { return false; }
    // When the interface was last written back after a power cut (Unix seconds).
    virtual std::optional<std::int64_t> last_recovery() const { return std::nullopt; }
};

} // namespace halvo::serve
