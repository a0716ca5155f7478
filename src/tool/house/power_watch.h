// Power cuts: the CP-290 without its battery loses its memory when the mains is cut, and says so
// with an interface status of 0 in every acknowledge and report from then on. The watch notices
// one at once from any answer or report (status_seen), and within IDLE_CHECK_MS while the line is
// idle (a status read, half a second of wire, due IDLE_CHECK_MS after the line was last used).
//
// Then, with `power_loss = restore` (config, the default), the recovery, in order: the base
// housecode last known, the clock (the host's local time, set to the start of the minute: the
// recovery starts in a minute's first 20 seconds, waiting for the next one when needed), the table
// (the kept schedule resolved for today when one is kept, else the table last known), and one
// upload that checks it. Logged, and the time of the last recovery kept for the status. With
// `power_loss = warn` a warning and nothing written (once per cut).
//
// Only on the same line: the line's owner gives each opened line its identity (LINE_IDENTITY in
// platform/posix/serial/line_identity.h), the watch notes the identity the table was last known
// on, and it never writes a blank interface on a line whose identity changed since: another
// interface may hang there now, holding a house's events. It logs that loudly and writes nothing.
//
// Log:
//   "power cut: the interface lost its memory (status 0); restoring it"
//   "power cut recovered: base housecode A, clock set to SAT 18:30, 12 events written; the upload
//    shows them all"  (or "; the upload differs in slots 3, 7")
//   "power cut: the interface lost its memory; power_loss = warn: nothing written"
//   "power cut: NOT restored: the event table was last known on another line (OLD), this is
//    NEW; nothing written"  (an error: serve::LOG_ERROR)
//   "the interface is blank (status 0) and no event table was known on this line: the power
//    watch restores nothing"  (a daemon started on a blank interface)
// The warnings carry serve::LOG_WARNING. A cut told of and not written back ends when the
// interface shows a healthy status again (someone set it up meanwhile).
//
//     PowerWatch watch(clock, kept, log, config.power_loss, scheduled_table);
//     watch.line_opened(identity);            // each open of the line
//     watch.status_seen(result.status);       // after kept.exchange_done, each exchange that ended
//                                             // well, and each report's status
//     watch.line_used();                      // each exchange
//     if (due_ms() <= now) watch.run(client); // the daemon's job over the client
#pragma once

#include "protocol/event.h"
#include "tool/client/client.h"
#include "tool/client/config.h"
#include "tool/serve/clock.h"
#include "tool/serve/keeper/kept_interface.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace halvo::house {

inline constexpr std::int64_t IDLE_CHECK_MS = 5 * 60 * 1000;

class PowerWatch {
  public:
    using Log = std::function<void(const std::string&)>;
    // The kept schedule resolved for today; none when no schedule is kept.
    using Scheduled = std::function<std::optional<EventTable>()>;

    PowerWatch(serve::Clock& clock, serve::KeptInterface& kept, Log log, tool::PowerLoss policy,
               Scheduled scheduled = {});

    // The line opened; `identity` names it (the same device gives the same words).
    void line_opened(std::string identity);
    // The line closed or was lent: nothing is due until it opens again.
    void line_closed() { open_ = false; }
    // An acknowledge's or a report's interface status. A status that is not 0 is a healthy
    // interface: the kept table and base housecode are noted (call it after the kept interface
    // was told of the exchange). A 0 is a cut: the recovery is due at once.
    void status_seen(std::uint8_t interface_status);
    // A status read showed the base housecode (the open's): noted while the interface is healthy.
    void base_seen(HOUSECODE housecode) {
        if (!cut_) known_base_ = housecode;
    }
    // An exchange ran: the idle check counts from now.
    void line_used();

    bool cut_noticed() const { return cut_; }
    // The monotonic ms at which run() is due: after a cut at once (or at the next minute's
    // start), else IDLE_CHECK_MS after the line was last used; none while the line is not open.
    std::optional<std::int64_t> due_ms() const;
    // The idle status read, and the recovery when a cut is noticed. Throws what the client throws
    // (the recovery is due again then).
    void run(tool::Client& client);

    // Unix seconds of the last recovery that wrote the interface; none before one.
    std::optional<std::int64_t> last_recovery() const { return last_recovery_; }

  private:
    void recover(tool::Client& client);
    // Now when the local minute is young enough for the clock's set, else its next start.
    std::int64_t recovery_ms() const;

    serve::Clock& clock_;
    serve::KeptInterface& kept_;
    Log log_;
    tool::PowerLoss policy_;
    Scheduled scheduled_;
    bool open_ = false;
    std::string identity_;
    std::int64_t used_ms_ = 0;
    bool cut_ = false;
    bool warned_ = false; // this cut's warning given (warn, or not restored)
    std::optional<EventTable> known_table_;
    std::string table_identity_; // the line the table was last known on
    std::optional<HOUSECODE> known_base_;
    std::optional<std::int64_t> last_recovery_;
};

} // namespace halvo::house
