// Backups of the kept event table in the state folder, as `.X10` event files (the menu program's
// and `cp290 restore`'s encoding, protocol/event_file_bytes.h): one before every apply, restore,
// erase and clear that changes the table (the caller takes it when its plan sends something),
// and one a day when the table changed since the last backup (daily()).
//
// Names sort by time: `cp290-20270102T171500Z-apply.X10` (UTC, so summer time never reorders
// them), `cp290-upstairs-20270102T171500Z-daily.X10` for an interface named upstairs; a second
// backup within the same second (whatever its reason) gets `-2`, `-3` after the reason. Every file
// is written whole at once (StoreFolder::replace).
//
// Kept (BACKUPS_TO_PRUNE, after each backup): every backup of the last BACKUP_KEEP_DAYS days,
// and at least the newest BACKUP_KEEP_AT_LEAST whatever their age, while all the kept ones
// together stay within BACKUP_MAX_BYTES (the newest BACKUP_KEEP_AT_LEAST are kept even past it).
// Log: "backup cp290-20270102T171500Z-apply.X10 taken: 12 events", "backup not taken: REASON",
// "backups pruned: 3 removed (the oldest cp290-20261201T000000Z-daily.X10)".
//
//     BackupStore backups(folder, config.name, log);
//     if (!plan.nothing_to_do()) backups.take(*kept.table(), BackupReason::APPLY, now);
//     backups.daily(*kept.table(), now);               // once a day
//     BACKUP_LIST_JSON(backups.list());                // `backups --json`, newest first
//     backups.read("cp290-20270102T171500Z-apply.X10", table, error);   // `restore --backup`
#pragma once

#include "platform/store_folder.h"
#include "protocol/event.h"
#include "tool/schedule/plan.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::house {

enum class BackupReason { APPLY, RESTORE, ERASE, CLEAR, DAILY };
std::string_view REASON_NAME(BackupReason reason); // "apply" .. "daily"

inline constexpr int BACKUP_KEEP_DAYS = 30;
inline constexpr int BACKUP_KEEP_AT_LEAST = 20;
inline constexpr std::uint64_t BACKUP_MAX_BYTES = 5 * 1024 * 1024;

struct BackupInfo {
    std::string name;
    std::int64_t time = 0; // Unix seconds, from the name
    int events = 0;        // defined slots; -1 when the file is no event file
    BackupReason reason = BackupReason::DAILY;
    std::uint64_t bytes = 0;
    friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
};

// The name of a backup at `time` (Unix seconds) for `reason`; `sequence` 1 gives no suffix.
std::string BACKUP_NAME(const std::string& interface_name, std::int64_t time, BackupReason reason,
                        int sequence = 1);
// A name of this store read back (time and reason); none for any other name (another
// interface's, a name with a folder in it, anything else).
struct BackupName {
    std::int64_t time = 0;
    BackupReason reason = BackupReason::DAILY;
    int sequence = 1;
};
std::optional<BackupName> READ_BACKUP_NAME(const std::string& interface_name,
                                           std::string_view name);

// The names to remove from `newest_first` at `now` (Unix seconds) by the policy above.
std::vector<std::string> BACKUPS_TO_PRUNE(const std::vector<BackupInfo>& newest_first,
                                          std::int64_t now);

// [{"name": ..., "time": "2027-01-02T17:15:00Z", "events": 12, "reason": "apply"}], as given.
nlohmann::ordered_json BACKUP_LIST_JSON(const std::vector<BackupInfo>& newest_first);

class BackupStore {
  public:
    using Log = std::function<void(const std::string&)>;

    BackupStore(StoreFolder& folder, std::string interface_name, Log log);

    // Writes a backup of `table` for `reason` at `now` and prunes; its name, or none (logged)
    // when it could not be written.
    std::optional<std::string> take(const EventTable& table, BackupReason reason, std::int64_t now);
    // The daily backup: taken when no backup holds a table yet or the newest holds another one
    // (SAME_EVENT slot by slot); none when nothing changed or the write failed.
    std::optional<std::string> daily(const EventTable& table, std::int64_t now);
    // The backups in the folder, newest first.
    std::vector<BackupInfo> list();
    // Removes what the policy no longer keeps; the names removed.
    std::vector<std::string> prune(std::int64_t now);
    // The table of the backup `name`: false with the reason for a name that is not one of this
    // store's backups in the folder (one with '/' or "..", another file, one not there), or a
    // file that is no event file. Nothing outside the folder is ever opened.
    bool read(const std::string& name, EventTable& table, std::string& error);

  private:
    StoreFolder& folder_;
    std::string interface_name_;
    Log log_;
};

// `restore --backup NAME`: the slots that differ between the interface's table and the backup's,
// every other slot left alone (PLAN_APPLY without keep_others: a slot vacant in the backup is
// cleared). Printed with schedule::PLAN_TEXT; exit 0 when nothing_to_do(), 3 otherwise; without
// --dry-run only plan.downloads and plan.clears are sent.
schedule::Plan RESTORE_PLAN(const EventTable& device, const EventTable& backup);

} // namespace halvo::house
