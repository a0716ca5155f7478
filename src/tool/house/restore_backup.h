// `cp290 restore --backup NAME [--dry-run]` as a task over a client: the backup's table against
// the interface's (the kept one, or an upload), printed slot by slot as `schedule diff` prints
// it (schedule::PLAN_TEXT), then, without --dry-run, a backup of the interface's table (reason
// restore) and only the slots that differ sent: downloads, then clears. The exit: a dry run 0
// when nothing differs and 3 (EXIT_DIFFERS) when something does; a restore 0 once sent.
//
//     EventTable backup;
//     if (!backups.read(name, backup, error)) throw ...;       // refused names never open a file
//     const RestoreDone done = RESTORE_BACKUP(client, *kept.table(), backup, dry_run, &backups,
//     now); out << done.text; return done.exit_code;
#pragma once

#include "protocol/event.h"
#include "tool/client/client.h"
#include "tool/house/backup_store.h"
#include "tool/schedule/plan.h"

#include <cstdint>
#include <string>

namespace halvo::house {

struct RestoreDone {
    schedule::Plan plan;
    std::string text; // PLAN_TEXT, then "restored: SUMMARY" or "would restore: SUMMARY"
    int exit_code = 0;
};

// `device`: the interface's table now. `backups`: where the table before the restore is kept
// (null: none taken). Throws what the client throws (the slots sent by then are sent).
RestoreDone RESTORE_BACKUP(tool::Client& client, const EventTable& device, const EventTable& backup,
                           bool dry_run, BackupStore* backups, std::int64_t now);

} // namespace halvo::house
