/*
 * Turns the difference between two event tables into a printed plan and, unless it is a dry run,
 * sends just that plan through the client.
 */
#include "tool/house/restore_backup.h"

#include "tool/client/error.h"

namespace halvo::house {

RestoreDone RESTORE_BACKUP(tool::Client& client, const EventTable& device, const EventTable& backup,
                           bool dry_run, BackupStore* backups, std::int64_t now) {
    RestoreDone done;
    done.plan = RESTORE_PLAN(device, backup);
    done.text = schedule::PLAN_TEXT(done.plan, device, backup);
    if (dry_run) {
        done.text += "would restore: " + schedule::PLAN_SUMMARY(done.plan) + "\n";
        done.exit_code = done.plan.nothing_to_do() ? tool::EXIT_DONE : tool::EXIT_DIFFERS;
        return done;
    }
    // Taken before the first write, while `device` still describes the interface; an empty plan
    // takes no backup and both loops below send nothing.
    if (!done.plan.nothing_to_do() && backups) backups->take(device, BackupReason::RESTORE, now);
    for (int slot : done.plan.downloads)
        client.download(slot, backup[static_cast<std::size_t>(slot)]);
    for (int slot : done.plan.clears) client.clear(slot);
    done.text += "restored: " + schedule::PLAN_SUMMARY(done.plan) + "\n";
    done.exit_code = tool::EXIT_DONE;
    return done;
}

} // namespace halvo::house
