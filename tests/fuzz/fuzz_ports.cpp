/*
 * Event files live in a map from name to bytes: a writer gathers its output privately and puts it
 * in the map on commit, while a reader works on its own copy of the bytes. The keyboard hands out
 * its queued lines from the front until none are left. A failed check prints its message and
 * aborts.
 */
#include "fuzz_ports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvo::fuzz {

void fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "\n*** fuzz check failed at %s:%d: %s\n", file, line, what.c_str());
    std::abort();
}

bool LineKeyboard::read_line(std::string& line) {
    if (lines.empty()) return false;
    line = std::move(lines.front());
    lines.pop_front();
    // Counts only the reads that gave a line, not the one that finds the queue empty.
    ++reads;
    return true;
}

namespace {

// Holds a reference to the owner's map, so the MemoryEventFiles object must outlive it.
struct MemoryOut : EventFileOut {
    MemoryOut(std::map<std::string, Bytes>& files, std::string name)
        : files_(files), name_(std::move(name)) {}
    bool write(const std::uint8_t* bytes, std::size_t count) override {
        written_.insert(written_.end(), bytes, bytes + count);
        return true;
    }
    bool commit(std::string&) override {
        files_[name_] = written_;
        return true;
    }

  private:
    std::map<std::string, Bytes>& files_;
    std::string name_;
    Bytes written_;
};

struct MemoryIn : EventFileIn {
    explicit MemoryIn(Bytes bytes) : bytes_(std::move(bytes)) {}
    long read(std::uint8_t* bytes, std::size_t count, std::string&) override {
        const std::size_t left = bytes_.size() - at_;
        // A short read is normal: asked for 16 bytes with 5 left, it gives 5, then 0 at the end.
        const std::size_t n = count < left ? count : left;
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (n > 0) std::memcpy(bytes, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }

  private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

} // namespace

std::unique_ptr<EventFileOut> MemoryEventFiles::create(const std::string& name, std::string&) {
    return std::make_unique<MemoryOut>(files, name);
}

std::unique_ptr<EventFileIn> MemoryEventFiles::open(const std::string& name, std::string& error) {
    const auto found = files.find(name);
    if (found == files.end()) {
        error = "cannot open " + name + ": no such file";
        return nullptr;
    }
    return std::make_unique<MemoryIn>(found->second);
}

std::deque<std::string> split_lines(const std::uint8_t* data, std::size_t size) {
    std::deque<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

} // namespace halvo::fuzz
