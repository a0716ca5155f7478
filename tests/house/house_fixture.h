// What the house parts' tests share: a clock moved by hand (virtual time) and a state folder in
// memory whose writes can be made to fail.
#pragma once

#include "platform/store_folder.h"
#include "tool/serve/clock.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvo::test {

// Wall time and monotonic time both derive from ms, so one advance moves them together and a test
// can compute due times exactly.
struct ManualClock : serve::Clock {
    std::int64_t ms = 0;
    std::int64_t unix_base = 1'798'909'200; // 2027-01-02T17:00:00Z
    int offset = 60;                        // +01:00
    std::int64_t monotonic_ms() override { return ms; }
    // Whole seconds, rounded down: at 1999 ms this is unix_base + 1.
    std::int64_t unix_seconds() override { return unix_base + ms / 1000; }
    int utc_offset_minutes(std::int64_t) override { return offset; }
    void advance_s(std::int64_t s) { ms += s * 1000; }
};

// The fixture owns the folder, so its files outlive the object under test; a second object on the
// same folder acts as a restart.
struct MemoryFolder : StoreFolder {
    std::map<std::string, std::string> files;
    // Counts down by one per failed replace(); reads and removals are not affected.
    int failures = 0; // writes to fail, from the next one
    std::vector<std::string> writes;

    std::vector<std::string> names() override {
        std::vector<std::string> out;
        for (const auto& [name, bytes] : files) out.push_back(name);
        return out;
    }
    // On a missing name bytes is left untouched, and both missing and error are set.
    bool read(const std::string& name, std::string& bytes, bool& missing,
              std::string& error) override {
        const auto it = files.find(name);
        missing = it == files.end();
        if (missing) {
            error = name + ": No such file or directory";
            return false;
        }
        bytes = it->second;
        return true;
    }
    bool replace(const std::string& name, std::string_view bytes, std::string& error) override {
        // Recorded before the failure check, so writes counts attempts, failed ones included. A
        // failed write leaves the earlier content of the file in place.
        writes.push_back(name);
        if (failures > 0) {
            --failures;
            error = "cannot write " + name + ": No space left on device";
            return false;
        }
        files[name] = std::string(bytes);
        return true;
    }
    bool remove(const std::string& name, std::string& error) override {
        // Removing a name that is not there is an error here, not a silent success.
        if (files.erase(name) == 0) {
            error = name + ": No such file or directory";
            return false;
        }
        return true;
    }
    std::optional<std::uint64_t> size(const std::string& name) override {
        const auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second.size();
    }
};

} // namespace halvo::test
