// Each unit's history of the last day (unit_history.h) and its file beside the states file:
// written when a change came, at most every STATES_SAVE_EVERY_MS and at the stop. A write that
// fails is logged (once, until one succeeds again) and tried again when due.
#pragma once

#include "tool/serve/clock.h"
#include "tool/serve/keeper/states_keeper.h"
#include "tool/serve/unit_history.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvo::serve {

class HistoryKeeper {
  public:
    using Log = std::function<void(const std::string&)>;
    // Writes the file's text whole; false with the reason in `error`.
    using Save = std::function<bool(const std::string& text, std::string& error)>;

    HistoryKeeper(Clock& clock, Log log) : clock_(clock), log_(std::move(log)) {}

    // The history (read from its file at the start: set it here before any report).
    UnitHistory& history() { return history_; }
    const UnitHistory& history() const { return history_; }
    void on_save(Save save) { save_ = std::move(save); }

    void record(const std::vector<StateChange>& changes);
    // The monotonic ms at which a write is due; none while nothing waits to be written.
    std::optional<std::int64_t> due_ms() const;
    void save_if_due();
    // At the stop: written when anything changed since the last write.
    void stop();

  private:
    void save();

    Clock& clock_;
    Log log_;
    Save save_;
    UnitHistory history_;
    bool dirty_ = false;
    bool tried_ = false;
    bool failing_ = false;
    std::int64_t tried_at_ms_ = 0;
};

} // namespace halvo::serve
