/*
 * Lists the stored backups of the configured interface's events, restores one of them, and tells
 * the host when a command is about to alter the kept table. Listing and restoring both reach the
 * store through backups_of, which takes the folder from the host and throws when there is none. A
 * restore compares the chosen backup with the host's kept table, or with the tool's own reading of
 * the device when none is kept.
 */
#include "tool/cli/backup_commands.h"

#include "platform/posix/files/store_folder.h"
#include "tool/client/error.h"
#include "tool/house/backup_store.h"
#include "tool/house/restore_backup.h"

#include <memory>
#include <ostream>

namespace halvo::tool {

namespace {

// The backups of the config's interface, in the folder the host names.
struct Backups {
    std::string path;
    posix::FolderStore folder;
    house::BackupStore store;
    // Members initialise in declaration order and store is built from folder, so folder must stay
    // declared above it.
    Backups(Tool& tool, const std::string& where)
        : path(where), folder(where), store(folder, tool.config.name, [](const std::string&) {}) {}
};

std::unique_ptr<Backups> backups_of(Tool& tool) {
    std::string error;
    const std::string folder = tool.host().backup_folder(tool.config.name, error);
    if (folder.empty()) throw ToolError(EXIT_DEVICE, "no backups: " + error);
    return std::make_unique<Backups>(tool, folder);
}

// Builds a one-entry list around the time and takes its "time" field back out, so the plain
// listing and --json cannot drift apart in format.
std::string utc_text(std::int64_t unix) {
    // As BACKUP_LIST_JSON gives it.
    return house::BACKUP_LIST_JSON({house::BackupInfo{"", unix, 0, house::BackupReason::DAILY, 0}})
        .front()["time"]
        .get<std::string>();
}

} // namespace

Command BACKUPS_COMMAND() {
    return {"backups", "[--json]", "the daemon's backups of the interface's events, newest first",
            [](CLI::App&) {
                return Handler([](Tool& tool) {
                    const auto backups = backups_of(tool);
                    const auto list = backups->store.list();
                    // JSON output returns here, so the "no backups" line below never mixes with
                    // it.
                    if (tool.json()) {
                        tool.out() << house::BACKUP_LIST_JSON(list).dump() << "\n";
                        return EXIT_DONE;
                    }
                    for (const house::BackupInfo& b : list)
                        tool.out() << b.name << "  " << utc_text(b.time) << "  "
                                   << (b.events < 0 ? std::string("not an event file")
                                                    : std::to_string(b.events) + " events")
                                   << "  " << house::REASON_NAME(b.reason) << "\n";
                    if (list.empty()) tool.out() << "no backups in " << backups->path << "\n";
                    return EXIT_DONE;
                });
            }};
}

int RESTORE_FROM_BACKUP(Tool& tool, const std::string& name, bool dry_run) {
    const auto backups = backups_of(tool);
    EventTable backup = VACANT_TABLE();
    std::string error;
    // An unreadable name ends the command before the device or the kept table is consulted.
    if (!backups->store.read(name, backup, error)) throw USAGE_ERROR(error);
    // The daemon's kept table, else an upload.
    const EventTable* kept = tool.host().kept_table();
    EventTable device = kept ? *kept : tool.event_table();
    // The host must hear of the change before RESTORE_BACKUP runs, while the old table still
    // stands. A dry run, or a backup equal to the table, announces nothing.
    if (!dry_run && !house::RESTORE_PLAN(device, backup).nothing_to_do())
        tool.host().table_changing("restore");
    const house::RestoreDone done = house::RESTORE_BACKUP(tool.client(), device, backup, dry_run,
                                                          nullptr, tool.host().unix_seconds());
    tool.out() << done.text;
    return done.exit_code;
}

void BACKUP_BEFORE(Tool& tool, const std::string& reason,
                   const std::function<bool(const EventTable&)>& changes) {
    const EventTable* kept = tool.host().kept_table();
    if (kept == nullptr) return; // no daemon runs the command, or it does not know the table
    // An empty `changes` has to be tested first: calling an empty std::function throws.
    if (!changes || changes(*kept)) tool.host().table_changing(reason);
}

} // namespace halvo::tool
