// The daemon's backups of the kept table (house/backup_store.h) as cp290 shows and restores them:
// `cp290 backups [--json]` lists them, newest first; `cp290 restore --backup NAME [--dry-run]`
// shows slot by slot what would change (as `schedule diff`) and, without --dry-run, sends only the
// slots that differ. Through a daemon they read its folder and compare with its kept table; run
// alone they read the folder the daemon would use by default and upload the table to compare.
#pragma once

#include "tool/cli/command_table.h"

#include <functional>
#include <string>

namespace halvo::tool {

Command BACKUPS_COMMAND();
// `restore --backup NAME [--dry-run]`: the exit code (a dry run: 0 nothing differs, 3 it does).
int RESTORE_FROM_BACKUP(Tool& tool, const std::string& name, bool dry_run);
// Before a command run by a daemon changes the kept table: the daemon backs it up for `reason`
// ("apply", "restore", "erase", "clear") when `changes` (none: any change) says the kept table
// changes. Run alone nothing is kept.
void BACKUP_BEFORE(Tool& tool, const std::string& reason,
                   const std::function<bool(const EventTable&)>& changes = {});

} // namespace halvo::tool
