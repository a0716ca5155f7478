// The unit states and their file: the StateTable that reports update, written when a state
// changed, at most every SAVE_EVERY_MS and at the stop (not at the stop when nothing changed since
// the last write). A write that fails keeps the table marked as needing one and is tried again
// at the next due time; until one succeeds, trouble() tells since when and why ("states not
// saved since 2027-01-02T16:40:00Z: No space left on device"), for the status.
//
//     StatesKeeper keeper(clock, log, save);
//     keeper.apply(report, origin.source, origin.dim);  // in the report's handling
//     if (keeper.due_ms() <= now) keeper.save_if_due();   // in the loop's turn
//     log(keeper.stop());                                 // "states saved" / "states not saved:
//     ..."
#pragma once

#include "tool/serve/clock.h"
#include "tool/serve/states.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvo::serve {

// The states file is written at most this often (and at the stop), when a state changed.
inline constexpr std::int64_t STATES_SAVE_EVERY_MS = 10'000;

class StatesKeeper {
  public:
    using Log = std::function<void(const std::string&)>;
    // Writes the file's text whole; false with the reason in `error`.
    using Save = std::function<bool(const std::string& text, std::string& error)>;

    StatesKeeper(Clock& clock, Log log, Save save = {});

    // The states (read from the file at the start: set them here before any report).
    StateTable& table() { return table_; }
    const StateTable& table() const { return table_; }
    void on_save(Save save) { save_ = std::move(save); }

    // A report's function for its units (at the clock's now); a unit whose level or dim level
    // changed marks the table as needing a write. Returns the changes made (as StateTable::apply).
    std::vector<StateChange> apply(const Report& report, Source source, std::optional<int> dim);
    // Something else changed the table.
    void changed() { dirty_ = true; }

    bool dirty() const { return dirty_; }
    // The monotonic ms at which a write is due; none while nothing waits to be written.
    std::optional<std::int64_t> due_ms() const;
    // Writes when due (dirty, and SAVE_EVERY_MS since the last attempt).
    void save_if_due();
    // At the stop: written when it needs to be. The words for the stop's log line: "states
    // saved", "states unchanged", or "states not saved: REASON".
    std::string stop();

    struct Trouble {
        std::int64_t since = 0; // Unix seconds of the first failed write since the last good one
        std::string reason;     // the last failure's
    };
    // None while the file holds the states (or nothing was to be written).
    const std::optional<Trouble>& trouble() const { return trouble_; }
    // "states not saved since 2027-01-02T16:40:00Z: REASON", or empty.
    std::string trouble_text() const;
    // Writes attempted, for tests and benchmarks.
    std::uint64_t saves() const { return saves_; }

  private:
    bool save();

    Clock& clock_;
    Log log_;
    Save save_;
    StateTable table_;
    bool dirty_ = false;
    std::int64_t tried_at_ms_ = 0;
    bool tried_ = false;
    std::uint64_t saves_ = 0;
    std::optional<Trouble> trouble_;
};

} // namespace halvo::serve
