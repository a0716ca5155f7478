/*
 * Hands tables to the backup store on two paths: a caller about to change the table passes it in
 * with a reason, and the daily turn fetches the kept one itself. Backups get Unix seconds, while
 * the due time runs on the monotonic clock, so setting the wall clock does not shift it.
 */
#include "tool/house/backups_kept.h"

namespace halvo::house {

BackupKeeper::BackupKeeper(serve::Clock& clock, serve::KeptInterface& kept, StoreFolder& folder,
                           std::string interface_name, BackupStore::Log log)
    : clock_(clock), kept_(kept), store_(folder, std::move(interface_name), log), log_(log) {}

void BackupKeeper::take(const EventTable& table, const std::string& reason) {
    // A reason that matches none of the names stays APPLY, so the store is still called.
    BackupReason why = BackupReason::APPLY;
    for (BackupReason r : {BackupReason::APPLY, BackupReason::RESTORE, BackupReason::ERASE,
                           BackupReason::CLEAR, BackupReason::DAILY})
        if (REASON_NAME(r) == reason) why = r;
    store_.take(table, why, clock_.unix_seconds());
}

void BackupKeeper::line_opened(const std::string&, const tool::Status&) {
    if (!due_ms_) due_ms_ = clock_.monotonic_ms(); // the first at the first open
}

void BackupKeeper::run(tool::Client&) {
    const std::int64_t now = clock_.monotonic_ms();
    const EventTable* table = kept_.table();
    if (table == nullptr) {
        // The due time must move on here too, or the task would stay due.
        due_ms_ = now + BACKUP_RETRY_MS;
        return;
    }
    store_.daily(*table, clock_.unix_seconds());
    due_ms_ = now + BACKUP_DAILY_MS;
}

} // namespace halvo::house
