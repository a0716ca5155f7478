/*
 * Tracks whether the interface still has its memory and, after a cut, either warns once or writes
 * the memory back. Status values arrive through status_seen or the idle read in run, and two flags
 * hold the state: cut_ for a cut noticed, warned_ for one already told of, which is set only while
 * cut_ is. due_ms says when run has work and run checks the same conditions again, so an early
 * call does nothing. A healthy status is the moment the kept table and base housecode are copied
 * as the source of a later recovery.
 */
#include "tool/house/power_watch.h"

#include "tool/serve/keeper/local_time.h"
#include "tool/serve/log_priority.h"

namespace halvo::house {

PowerWatch::PowerWatch(serve::Clock& clock, serve::KeptInterface& kept, Log log,
                       tool::PowerLoss policy, Scheduled scheduled)
    : clock_(clock), kept_(kept), log_(std::move(log)), policy_(policy),
      scheduled_(std::move(scheduled)) {}

void PowerWatch::line_opened(std::string identity) {
    open_ = true;
    identity_ = std::move(identity);
    used_ms_ = clock_.monotonic_ms();
}

void PowerWatch::status_seen(std::uint8_t interface_status) {
    if (interface_status == 0) {
        // Further zeros of a cut already told of leave warned_ set, so the log gets one warning
        // per cut.
        if (!cut_) warned_ = false; // a new cut
        cut_ = true;
        return;
    }
    // Keeping cut_ here means a recovery that throws halfway is due again, and a half-written
    // table is not noted as the known one.
    if (cut_ && !warned_) return; // a recovery under way: its own upload tells
    // A healthy interface: a cut told of and not restored was set up by someone else meanwhile.
    cut_ = false;
    warned_ = false;
    if (const EventTable* table = kept_.table()) {
        known_table_ = *table;
        table_identity_ = identity_;
    }
    if (kept_.base_housecode()) known_base_ = kept_.base_housecode();
}

void PowerWatch::line_used() {
    used_ms_ = clock_.monotonic_ms();
}

namespace {

// The recovery sets the clock to the start of the minute: it starts in a minute's first
// RECOVERY_SECONDS, so that the set goes out within the minute's first half.
constexpr std::int64_t RECOVERY_SECONDS = 20;

} // namespace

std::int64_t PowerWatch::recovery_ms() const {
    const std::int64_t now = clock_.monotonic_ms();
    const std::int64_t second = clock_.unix_seconds() % 60;
    // At second 19 it is due now; at second 45 it is due in 15 000 ms.
    return second < RECOVERY_SECONDS ? now : now + (60 - second) * 1000;
}

std::optional<std::int64_t> PowerWatch::due_ms() const {
    if (!open_) return std::nullopt;
    if (cut_ && !warned_) return recovery_ms();
    // Also used after a warned cut: the idle reads go on, so an interface set up again is noticed.
    return used_ms_ + IDLE_CHECK_MS;
}

void PowerWatch::run(tool::Client& client) {
    if (!open_) return;
    if (!cut_ || warned_) {
        if (clock_.monotonic_ms() < used_ms_ + IDLE_CHECK_MS) return;
        const tool::Status status = client.status();
        // Reached only when the read returned; if it threw, used_ms_ is unchanged and the check
        // stays due.
        line_used();
        if (status.interface_status != 0) {
            cut_ = false;
            if (status.base_housecode) known_base_ = status.base_housecode;
            status_seen(status.interface_status);
            return;
        }
        cut_ = true;
    }
    if (warned_) return;                               // the same cut, told already
    if (recovery_ms() > clock_.monotonic_ms()) return; // at the next minute's start
    recover(client);
}

// Each refusal sets warned_ and returns before anything is written. Past those checks a throw from
// the client leaves cut_ set and warned_ clear, so the whole sequence runs again from the base
// housecode.
void PowerWatch::recover(tool::Client& client) {
    if (policy_ == tool::PowerLoss::WARN) {
        log_(std::string(serve::LOG_WARNING) +
             "power cut: the interface lost its memory; power_loss = warn: nothing written");
        warned_ = true;
        return;
    }
    const std::optional<EventTable> scheduled = scheduled_ ? scheduled_() : std::nullopt;
    if (!known_table_ || !known_base_) {
        log_(std::string(serve::LOG_WARNING) +
             "the interface is blank (status 0) and no event table was known on this line: the "
             "power watch restores nothing");
        warned_ = true;
        return;
    }
    if (table_identity_ != identity_) {
        log_(std::string(serve::LOG_ERROR) +
             "power cut: NOT restored: the event table was last known on another line (" +
             table_identity_ + "), this is " + identity_ + "; nothing written");
        warned_ = true;
        return;
    }
    log_("power cut: the interface lost its memory (status 0); restoring it");
    const EventTable wanted = scheduled.value_or(*known_table_);
    // Has to come before the downloads, which it would otherwise wipe.
    client.set_base_housecode(*known_base_); // erases every slot
    line_used();
    const std::int64_t local = serve::LOCAL_SECONDS(clock_, clock_.unix_seconds());
    const int minute = serve::LOCAL_WEEK_MINUTE(local);
    // Minute 2550 of the week gives day 1 (2550 / 1440), hour 18 (42 % 24) and minute 30.
    const DAY day = static_cast<DAY>(minute / (24 * 60));
    client.set_clock(day, minute / 60 % 24, minute % 60);
    int written = 0;
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        const TIMER_EVENT& event = wanted[static_cast<std::size_t>(slot)];
        // The slot is already empty after the erase, so nothing needs sending.
        if (IS_VACANT(event)) continue;
        client.download(slot, event);
        ++written;
    }
    const EventTable uploaded = client.upload();
    line_used();
    std::string differs;
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        const auto s = static_cast<std::size_t>(slot);
        if (!SAME_EVENT(uploaded[s], wanted[s]))
            differs += (differs.empty() ? "" : ", ") + std::to_string(slot);
    }
    // The cut ends even when slots differ; the difference is only logged, not retried.
    cut_ = false;
    last_recovery_ = clock_.unix_seconds();
    // What the interface really holds is noted, not what was wanted.
    known_table_ = uploaded;
    kept_.table_uploaded(uploaded);
    log_(
        "power cut recovered: base housecode " +
        std::string(1, static_cast<char>('A' + static_cast<int>(*known_base_))) +
        ", clock set to " + serve::WEEK_MINUTE_TEXT(minute) + ", " + std::to_string(written) +
        " events written; " +
        (differs.empty() ? "the upload shows them all" : "the upload differs in slots " + differs));
}

} // namespace halvo::house
