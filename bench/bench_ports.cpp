/*
 * Implements the in-memory ends of a benchmark session: scripted input, byte counting in front of
 * a device, and files held as byte vectors. MemoryEventFiles keeps the contents by name; a writer
 * gathers bytes and replaces the stored ones on commit, while a reader works on its own copy.
 */
#include "bench_ports.h"

#include <cstdio>
#include <memory>

namespace halvo::bench {

namespace {

struct MemoryFileOut : EventFileOut {
    MemoryFileOut(std::vector<std::uint8_t>& target) : target_(target) {}
    bool write(const std::uint8_t* bytes, std::size_t count) override {
        pending_.insert(pending_.end(), bytes, bytes + count);
        return true;
    }
    bool commit(std::string&) override {
        // Until this runs, readers still get the earlier contents; a writer dropped without a
        // commit changes nothing.
        target_ = pending_;
        return true;
    }

  private:
    // Refers to a map entry, which std::map keeps in place when other names are added; the entry
    // must outlive the writer.
    std::vector<std::uint8_t>& target_;
    std::vector<std::uint8_t> pending_;
};

struct MemoryFileIn : EventFileIn {
    explicit MemoryFileIn(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    long read(std::uint8_t* bytes, std::size_t count, std::string&) override {
        std::size_t n = 0;
        while (n < count && at_ < bytes_.size()) bytes[n++] = bytes_[at_++];
        // A short count means the bytes ran out, and 0 means the end.
        return static_cast<long>(n);
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

} // namespace

bool ScriptKeyboard::read_line(std::string& line) {
    // Asked before the check for remaining lines, so it also sees the read that finds none;
    // refusing uses up no line.
    if (on_read && !on_read(next)) return false;
    if (next >= lines.size()) return false;
    line = lines[next++];
    return true;
}

bool CountingAux::open(std::string_view name, std::string& error) {
    return device_.open(name, error);
}

std::uint8_t CountingAux::read(AuxWait wait) {
    const std::uint8_t byte = device_.read(wait);
    ++read_bytes;
    return byte;
}

void CountingAux::write(std::uint8_t byte) {
    device_.write(byte);
    ++written;
}

std::unique_ptr<EventFileOut> MemoryEventFiles::create(const std::string& name, std::string&) {
    // Indexing adds an empty entry for a new name at once, so a later open finds it here and does
    // not go to the directory.
    return std::make_unique<MemoryFileOut>(files[name]);
}

std::unique_ptr<EventFileIn> MemoryEventFiles::open(const std::string& name, std::string& error) {
    auto found = files.find(name);
    if (found == files.end()) {
        std::vector<std::uint8_t> bytes;
        if (directory.empty() || !read_file(directory + "/" + name, bytes)) {
            error = "cannot open " + name;
            return nullptr;
        }
        found = files.emplace(name, std::move(bytes)).first;
    }
    return std::make_unique<MemoryFileIn>(found->second);
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes.clear();
    std::uint8_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool read_script(const std::string& path, std::vector<std::string>& lines) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes)) return false;
    lines.clear();
    std::string line;
    for (std::uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(b);
        }
    }
    // Keeps a last line that has no newline; "a\n" and "a" both give one line.
    if (!line.empty()) lines.push_back(line);
    return true;
}

} // namespace halvo::bench
