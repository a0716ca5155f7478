// The daemon's own work on the interface between commands: the keeper's tasks (keeper/: the
// kept clock, the kept schedule, the daily check), each run when it is due (daemon.h).
#include "tool/serve/daemon.h"

#include "tool/client/client.h"
#include "tool/client/error.h"

namespace halvo::serve {

ScheduleSource SCHEDULE_SOURCE(const std::string& file, const tool::Config& config,
                               std::function<bool(std::string&, std::string&)> read) {
    ScheduleSource source{file, std::move(read), {}, config.location};
    for (const tool::Alias& a : config.aliases) source.aliases[a.name] = {a.housecode, a.units};
    return source;
}

void Daemon::keep_schedule(ScheduleSource source) {
    schedule_keeper_ = std::make_unique<ScheduleKeeper>(clock_, kept_, log_, std::move(source),
                                                        [this] { return stop_requested_; });
    schedule_keeper_->before_change([this](const EventTable& table) {
        if (table_changing_) table_changing_(table, "apply");
    });
}

void Daemon::table_changing(const std::string& reason) {
    if (!table_changing_) return;
    if (const EventTable* table = kept_.table()) table_changing_(*table, reason);
}

std::optional<tool::ScheduleFacts> Daemon::schedule_facts() {
    if (!schedule_keeper_) return std::nullopt;
    return schedule_keeper_->facts();
}

StatusSnapshot Daemon::status() {
    const LineState line = lent_ ? LineState::LENT : available_ ? LineState::OPEN : LineState::DOWN;
    StatusParts parts{line, line_why_, kept_, states_, schedule_keeper_.get(), clock_};
    parts.last_recovery = last_recovery();
    parts.scenes_running = scenes_running();
    return STATUS_SNAPSHOT(parts);
}

std::optional<std::int64_t> Daemon::keeper_due_ms() {
    std::optional<std::int64_t> due;
    const auto at = [&due](std::optional<std::int64_t> when) {
        if (when && (!due || *when < *due)) due = when;
    };
    const bool held = writes_waiting();
    for (const auto& task : tasks_)
        if (!held || task->runs_while_held()) at(task->due_ms());
    if (clock_keeper_ && !held) at(clock_keeper_->due_ms());
    if (schedule_keeper_ && !held) at(schedule_keeper_->due_ms());
    at(daily_check_.due_ms());
    return due;
}

bool Daemon::keep_up() {
    const std::int64_t now = clock_.monotonic_ms();
    const auto due = [now](std::optional<std::int64_t> when) { return when && *when <= now; };
    bool used = false;
    try {
        tool::Client client(line_, exchange_clock_);
        const bool held = writes_waiting();
        KeeperTask* task = nullptr;
        for (const auto& t : tasks_)
            if (!task && (!held || t->runs_while_held()) && due(t->due_ms())) task = t.get();
        if (task != nullptr) {
            used = true;
            drain();
            task->run(client);
        } else if (held) {
            // A blank interface on a line that now leads elsewhere, or a power cut not written
            // back: nothing of the daemon's own.
            if (due(daily_check_.due_ms())) {
                used = true;
                drain();
                daily_check_.run(client); // an upload writes nothing
            }
        } else if (clock_keeper_ && due(clock_keeper_->due_ms())) {
            used = true;
            drain(); // reports that came meanwhile first: the command purges the line
            clock_keeper_->run(client);
        } else if (schedule_keeper_ && due(schedule_keeper_->due_ms())) {
            used = true;
            drain();
            schedule_keeper_->run(client);
        } else if (due(daily_check_.due_ms())) {
            used = true;
            drain();
            // A table that differed has a kept schedule applied again.
            if (daily_check_.run(client) && schedule_keeper_) schedule_keeper_->table_may_differ();
        }
    } catch (const LINK_ERROR& e) {
        line_down(e.what());
        return true;
    } catch (const tool::ToolError& e) {
        log_("the daemon's own exchange failed: " + std::string(e.what()));
    }
    if (line_.midway()) forget_table("an exchange was not finished");
    line_.reset();
    return used;
}

} // namespace halvo::serve
