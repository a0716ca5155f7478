/*
 * Keeps dated copies of an event table in one folder, with the file name as the index: time,
 * reason and sequence are read back from it. take() picks a free name, writes the encoded table
 * and then prunes. daily() uses list() and read() to find the newest copy that decodes, and calls
 * take() only when the table differs from it or none decodes. The folder is listed afresh on each
 * call, so nothing here has to be kept in step with it.
 */
#include "tool/house/backup_store.h"

#include "protocol/event_file_bytes.h"
#include "tool/serve/states.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>

namespace halvo::house {
namespace {

constexpr std::string_view EXTENSION = ".X10";
constexpr BackupReason REASONS[] = {BackupReason::APPLY, BackupReason::RESTORE, BackupReason::ERASE,
                                    BackupReason::CLEAR, BackupReason::DAILY};

// Without an interface name the prefix also starts the files of named interfaces. READ_BACKUP_NAME
// still tells them apart, because `upstairs-2027...` does not parse as a stamp.
std::string prefix_of(const std::string& interface_name) {
    return interface_name.empty() ? "cp290-" : "cp290-" + interface_name + "-";
}

// 20270102T171500Z
std::string stamp(std::int64_t time) {
    using namespace std::chrono;
    // Rounds down before 1970 as well, so that rest stays within 0 to 86399: time -1 gives day -1
    // and rest 86399, which is 23:59:59 on 31 December 1969.
    const std::int64_t day = time >= 0 ? time / 86400 : (time - 86399) / 86400;
    const std::int64_t rest = time - day * 86400;
    const year_month_day date{sys_days{days{day}}};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return text;
}

// Has no overflow check: callers pass at most four characters. On failure value may hold the part
// read so far.
bool digits(std::string_view text, int& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::optional<std::int64_t> read_stamp(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The length is tested first, which keeps the fixed positions after it inside the text.
    if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z' || !digits(text.substr(0, 4), y) ||
        !digits(text.substr(4, 2), mo) || !digits(text.substr(6, 2), d) ||
        !digits(text.substr(9, 2), h) || !digits(text.substr(11, 2), mi) ||
        !digits(text.substr(13, 2), s) || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // The fields were only checked to be digits, so this is what refuses month 13 or 30 February.
    if (!date.ok()) return std::nullopt;
    return static_cast<std::int64_t>(sys_days{date}.time_since_epoch().count()) * 86400 + h * 3600 +
           mi * 60 + s;
}

bool same_table(const EventTable& a, const EventTable& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SAME_EVENT(a[i], b[i])) return false;
    return true;
}

// Each name must already have been accepted by READ_BACKUP_NAME for this interface, since the
// result is dereferenced unchecked. Within one second the sequence is compared as a number: `-10`
// is newer than `-9`, which text order would reverse.
void newest_first(std::vector<BackupInfo>& infos, const std::string& interface_name) {
    std::sort(infos.begin(), infos.end(), [&](const BackupInfo& a, const BackupInfo& b) {
        const int sa = READ_BACKUP_NAME(interface_name, a.name)->sequence;
        const int sb = READ_BACKUP_NAME(interface_name, b.name)->sequence;
        return a.time != b.time ? a.time > b.time : sa > sb;
    });
}

} // namespace

// These words are part of the file names. If one changes, READ_BACKUP_NAME rejects the backups
// already written with it, and they drop out of list(), read() and prune().
std::string_view REASON_NAME(BackupReason reason) {
    switch (reason) {
    case BackupReason::APPLY: return "apply";
    case BackupReason::RESTORE: return "restore";
    case BackupReason::ERASE: return "erase";
    case BackupReason::CLEAR: return "clear";
    case BackupReason::DAILY: break;
    }
    return "daily";
}

std::string BACKUP_NAME(const std::string& interface_name, std::int64_t time, BackupReason reason,
                        int sequence) {
    std::string name =
        prefix_of(interface_name) + stamp(time) + "-" + std::string(REASON_NAME(reason));
    if (sequence > 1) name += "-" + std::to_string(sequence);
    return name + std::string(EXTENSION);
}

std::optional<BackupName> READ_BACKUP_NAME(const std::string& interface_name,
                                           std::string_view name) {
    const std::string prefix = prefix_of(interface_name);
    if (!name.starts_with(prefix) || !name.ends_with(EXTENSION)) return std::nullopt;
    // The prefix ends in '-' and the extension contains none, so the two cannot overlap and the
    // length cannot wrap below zero.
    std::string_view rest =
        name.substr(prefix.size(), name.size() - prefix.size() - EXTENSION.size());
    // 16 characters of stamp, the '-' after it and at least one character of reason make 18.
    if (rest.size() < 18 || rest[16] != '-') return std::nullopt;
    BackupName read;
    const auto time = read_stamp(rest.substr(0, 16));
    if (!time) return std::nullopt;
    read.time = *time;
    rest.remove_prefix(17);
    // No reason word begins another, so the first match settles it.
    for (BackupReason reason : REASONS) {
        const std::string_view word = REASON_NAME(reason);
        if (!rest.starts_with(word)) continue;
        const std::string_view after = rest.substr(word.size());
        if (after.empty()) {
            read.reason = reason;
            return read;
        }
        int sequence = 0;
        // Accepts `-2` to `-9999`. Suffixes `-1` and `-02` are refused because BACKUP_NAME never
        // writes them; a lone '-' fails in digits() before after[1] is looked at.
        if (after[0] != '-' || after.size() > 5 || !digits(after.substr(1), sequence) ||
            sequence < 2 || after[1] == '0')
            return std::nullopt;
        read.reason = reason;
        read.sequence = sequence;
        return read;
    }
    return std::nullopt;
}

// Relies on the order given: the index decides which backups are among the newest, and the total
// grows from new to old.
std::vector<std::string> BACKUPS_TO_PRUNE(const std::vector<BackupInfo>& newest_first,
                                          std::int64_t now) {
    std::vector<std::string> removed;
    std::uint64_t total = 0;
    bool full = false;
    for (std::size_t i = 0; i < newest_first.size(); ++i) {
        const BackupInfo& b = newest_first[i];
        if (static_cast<int>(i) < BACKUP_KEEP_AT_LEAST) {
            total += b.bytes;
            continue;
        }
        // Stays set once reached, so a small old file is not kept after a larger newer one was
        // dropped. With 5,242,000 bytes kept, a file of 900 would make 5,242,900, over the
        // 5,242,880 allowed: it goes, and so does everything older.
        full = full || total + b.bytes > BACKUP_MAX_BYTES;
        // An age of exactly 2,592,000 seconds still counts as recent, and so does a time later
        // than now.
        const bool recent = now - b.time <= static_cast<std::int64_t>(BACKUP_KEEP_DAYS) * 86400;
        if (full || !recent) {
            removed.push_back(b.name);
            continue;
        }
        total += b.bytes;
    }
    return removed;
}

nlohmann::ordered_json BACKUP_LIST_JSON(const std::vector<BackupInfo>& newest_first) {
    // Made an array explicitly so that an empty list prints as [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const BackupInfo& b : newest_first)
        out.push_back({{"name", b.name},
                       {"time", serve::utc_time(b.time)},
                       {"events", b.events},
                       {"reason", REASON_NAME(b.reason)}});
    return out;
}

BackupStore::BackupStore(StoreFolder& folder, std::string interface_name, Log log)
    : folder_(folder), interface_name_(std::move(interface_name)), log_(std::move(log)) {}

std::optional<std::string> BackupStore::take(const EventTable& table, BackupReason reason,
                                             std::int64_t now) {
    // After every backup of the same second, whatever its reason, so that the names keep the
    // order they were taken in.
    int sequence = 1;
    // If an apply and a clear were already taken in this second, with sequences 1 and 2, this
    // backup gets 3.
    for (const std::string& other : folder_.names())
        if (const auto read = READ_BACKUP_NAME(interface_name_, other); read && read->time == now)
            sequence = std::max(sequence, read->sequence + 1);
    const std::string name = BACKUP_NAME(interface_name_, now, reason, sequence);
    const std::vector<std::uint8_t> bytes = ENCODE_EVENT_FILE(table);
    std::string error;
    // A failed write returns before prune(), so old backups are not removed here unless the new
    // one was written.
    if (!folder_.replace(
            name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            error)) {
        log_("backup not taken: " + error);
        return std::nullopt;
    }
    log_("backup " + name + " taken: " + std::to_string(COUNT_DEFINED(table)) + " events");
    prune(now);
    return name;
}

std::optional<std::string> BackupStore::daily(const EventTable& table, std::int64_t now) {
    for (const BackupInfo& b : list()) {
        EventTable last{};
        std::string error;
        if (!read(b.name, last, error)) continue; // the newest that holds a table
        // Only the newest readable backup is compared, so a table that has gone back to an earlier
        // state is backed up again.
        if (same_table(last, table)) return std::nullopt;
        break;
    }
    return take(table, BackupReason::DAILY, now);
}

std::vector<BackupInfo> BackupStore::list() {
    std::vector<BackupInfo> infos;
    for (const std::string& name : folder_.names()) {
        const auto read_name = READ_BACKUP_NAME(interface_name_, name);
        if (!read_name) continue;
        BackupInfo info{name, read_name->time, -1, read_name->reason, 0};
        std::string bytes;
        std::string error;
        bool missing = false;
        // An unreadable file is left out, while one that reads but does not decode stays listed
        // with events -1.
        if (!folder_.read(name, bytes, missing, error)) continue;
        info.bytes = bytes.size();
        EventTable table{};
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        if (EVENT_FILE_FAULT(std::span<const std::uint8_t>(data, bytes.size()), table).empty())
            info.events = COUNT_DEFINED(table);
        infos.push_back(std::move(info));
    }
    newest_first(infos, interface_name_);
    return infos;
}

std::vector<std::string> BackupStore::prune(std::int64_t now) {
    std::vector<BackupInfo> infos;
    for (const std::string& name : folder_.names()) {
        const auto read_name = READ_BACKUP_NAME(interface_name_, name);
        if (!read_name) continue;
        // Files are not opened here: the policy needs only name, time and size, so events is a
        // plain 0. An unknown size counts as 0 bytes towards the limit.
        infos.push_back(
            {name, read_name->time, 0, read_name->reason, folder_.size(name).value_or(0)});
    }
    newest_first(infos, interface_name_);
    std::vector<std::string> removed;
    for (const std::string& name : BACKUPS_TO_PRUNE(infos, now)) {
        std::string error;
        if (folder_.remove(name, error))
            removed.push_back(name);
        else
            log_("backup " + name + " not removed: " + error);
    }
    // Names were removed from newest to oldest, so the last one is the oldest.
    if (!removed.empty())
        log_("backups pruned: " + std::to_string(removed.size()) + " removed (the oldest " +
             removed.back() + ")");
    return removed;
}

bool BackupStore::read(const std::string& name, EventTable& table, std::string& error) {
    const std::vector<std::string> names = folder_.names();
    // The name must also be in the folder's own listing, so a well-formed name of a file that is
    // gone gets the same error as a foreign one.
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
        !READ_BACKUP_NAME(interface_name_, name) ||
        std::find(names.begin(), names.end(), name) == names.end()) {
        error = "no backup " + name + " (backups lists them)";
        return false;
    }
    std::string bytes;
    bool missing = false;
    if (!folder_.read(name, bytes, missing, error)) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Decoded into a local table, so the caller's table is unchanged when false is returned.
    EventTable read = VACANT_TABLE();
    const std::string fault =
        EVENT_FILE_FAULT(std::span<const std::uint8_t>(data, bytes.size()), read);
    if (!fault.empty()) {
        error = name + ": " + fault;
        return false;
    }
    table = read;
    return true;
}

schedule::Plan RESTORE_PLAN(const EventTable& device, const EventTable& backup) {
    return schedule::PLAN_APPLY(device, backup, false);
}

} // namespace halvo::house
