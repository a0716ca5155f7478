// The daemon's backups of its kept table (backup_store.h) as a task of its keeper: take() before a
// change (the daemon's on_table_changing), and the daily backup, due at the open and every
// BACKUP_DAILY_MS after, taken when the table changed since the newest backup. It writes files
// only: nothing goes on the line.
//
//     auto backups = std::make_unique<house::BackupKeeper>(clock, daemon.kept(), folder, name,
//     log); daemon.on_table_changing([&b = *backups](const EventTable& t, const std::string& why) {
//         b.take(t, why);
//     });
//     daemon.add_task(std::move(backups));
#pragma once

#include "tool/house/backup_store.h"
#include "tool/serve/keeper/keeper_task.h"
#include "tool/serve/keeper/kept_interface.h"

namespace halvo::house {

inline constexpr std::int64_t BACKUP_DAILY_MS = 24 * 3600 * 1000;
// Tried again this soon when the table was not known at its time.
inline constexpr std::int64_t BACKUP_RETRY_MS = 3600 * 1000;

class BackupKeeper : public serve::KeeperTask {
  public:
    BackupKeeper(serve::Clock& clock, serve::KeptInterface& kept, StoreFolder& folder,
                 std::string interface_name, BackupStore::Log log);

    // A backup of `table` before a change for `reason` ("apply", "restore", "erase", "clear").
    void take(const EventTable& table, const std::string& reason);

    void line_opened(const std::string&, const tool::Status&) override;
    std::optional<std::int64_t> due_ms() override { return due_ms_; }
    void run(tool::Client& client) override;
    bool runs_while_held() const override { return true; } // nothing is written to the line

  private:
    serve::Clock& clock_;
    serve::KeptInterface& kept_;
    BackupStore store_;
    BackupStore::Log log_;
    std::optional<std::int64_t> due_ms_;
};

} // namespace halvo::house
