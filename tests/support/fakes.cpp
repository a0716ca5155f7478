/*
 * Answers the program's console, keyboard, device, pause, printer and file calls from memory. A
 * test sets the public fields first, to script input or choose a failure, and reads the records
 * afterwards. In the scripted device reads and writes depend on each other: a command byte
 * releases the next queued reply for reading, and a read makes the next write begin a new frame.
 * The functions at the end build the frames and replies that tests queue or compare.
 */
#include "support/fakes.h"

#include <algorithm>
#include <cstdio>

namespace halvo::test {

void FakeConsole::put(std::string_view text) {
    bytes.append(text);
    screen.feed(text);
}

void FakeConsole::echo(std::string_view line) {
    screen.feed(line);
    screen.feed("\r\n");
}

bool ScriptedKeyboard::read_line(std::string& line) {
    // Called before the queue is looked at, so the hook can still add the line that this read
    // delivers.
    if (on_read && !on_read(reads)) return false;
    if (lines.empty()) return false;
    line = std::move(lines.front());
    lines.pop_front();
    ++reads;
    if (console_) console_->echo(line);
    return true;
}

Bytes ScriptedDevice::written() const {
    Bytes all;
    for (const Bytes& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

bool ScriptedDevice::open(std::string_view name, std::string& error) {
    ++opens;
    if (refuse_open) {
        error = "cannot open " + std::string(name) + ": no such device";
        return false;
    }
    is_open = true;
    return true;
}

void ScriptedDevice::close() {
    ++closes;
    is_open = false;
}

std::uint8_t ScriptedDevice::read(AuxWait wait) {
    // The wait and the read are noted before the throw, so a read that times out is recorded too
    // and still ends the current frame.
    waits.push_back(wait);
    read_since_write_ = true;
    if (readable.empty()) throw LINK_ERROR("no answer from the scripted device");
    std::uint8_t byte = readable.front();
    readable.pop_front();
    return byte;
}

void ScriptedDevice::write(std::uint8_t byte) {
    // A frame runs from the first write after a read to the next read. The sync count starts again
    // with it, so a sync cannot carry over from the frame before.
    if (read_since_write_ || frames.empty()) {
        frames.emplace_back();
        ff_run_ = 0;
        in_command_ = false;
    }
    read_since_write_ = false;
    frames.back().push_back(byte);
    // Counts as sync only ahead of the command byte; later in the frame 0xFF is payload and falls
    // through without effect.
    if (byte == 0xFF && !in_command_) {
        ++ff_run_;
        return;
    }
    // A single 0xFF is enough of a sync here. After sixteen 0xFF, the bytes 0x04 0xFF 0x00 release
    // one reply, at 0x04, and the rest join the same frame. With no 0xFF in front, a byte is
    // recorded but releases nothing.
    if (!in_command_ && ff_run_ > 0) {
        // The command byte: its answer goes on the line now.
        in_command_ = true;
        if (!replies.empty()) {
            const Bytes& next = replies.front();
            readable.insert(readable.end(), next.begin(), next.end());
            replies.pop_front();
        }
    }
}

bool CountingAux::open(std::string_view name, std::string& error) {
    return device_.open(name, error);
}

void CountingAux::close() {
    device_.close();
}

std::uint8_t CountingAux::read(AuxWait wait) {
    // Counted only after the device has delivered, so a read that throws leaves the count alone.
    const std::uint8_t byte = device_.read(wait);
    ++read_bytes;
    return byte;
}

void CountingAux::write(std::uint8_t byte) {
    device_.write(byte);
    ++written;
}

bool CountingAux::input_waiting() {
    return device_.input_waiting();
}

void FakePause::wait(double seconds) {
    waits.push_back(seconds);
    if (during) during();
}

TextOutput* FakePrinter::open(std::string& error) {
    if (refuse_open) {
        error = "printer: cannot open lp";
        return nullptr;
    }
    open_now = true;
    ++runs;
    return this;
}

bool FakePrinter::close(std::string& error) {
    open_now = false;
    // Writes that failed during the run are reported here as well; the printer counts as closed
    // either way.
    if (fail_close || fail_writes) {
        error = "printer: lp exited with status 1";
        return false;
    }
    return true;
}

void FakePrinter::put(std::string_view bytes) {
    if (!fail_writes) text.append(bytes);
}

namespace {

// Collects the data privately and puts it into the shared map only in commit(), so a file that is
// dropped or has failed leaves the old contents in place. It holds a reference to the MemoryFiles,
// which must outlive it.
struct MemoryOut : EventFileOut {
    MemoryOut(MemoryFiles& files, std::string name) : files_(files), name_(std::move(name)) {}
    bool write(const std::uint8_t* bytes, std::size_t count) override {
        if (failed_) return false;
        std::size_t room = count;
        if (files_.fail_write_after >= 0) {
            const auto limit = static_cast<std::size_t>(files_.fail_write_after);
            // With a limit of 10 and 8 bytes held, a write of 5 keeps 2 and fails, and every later
            // write fails at once. A negative limit means none.
            room = data_.size() >= limit ? 0 : std::min(count, limit - data_.size());
        }
        data_.insert(data_.end(), bytes, bytes + room);
        if (room < count) failed_ = true;
        return !failed_;
    }
    bool commit(std::string& error) override {
        if (failed_) {
            error = name_ + ": No space left on device";
            return false;
        }
        files_.files[name_] = data_;
        return true;
    }

  private:
    MemoryFiles& files_;
    std::string name_;
    Bytes data_;
    bool failed_ = false;
};

struct MemoryIn : EventFileIn {
    MemoryIn(Bytes data, int error_after) : data_(std::move(data)), error_after_(error_after) {}
    long read(std::uint8_t* bytes, std::size_t count, std::string& error) override {
        long n = 0;
        while (static_cast<std::size_t>(n) < count && position_ < data_.size()) {
            // Tested only while data remains: with a limit of 4, a longer file fails on reaching
            // its fifth byte, even if this call has already copied some, while a file of exactly 4
            // bytes ends normally with 0.
            if (error_after_ >= 0 && position_ >= static_cast<std::size_t>(error_after_)) {
                error = "Input/output error";
                return -1;
            }
            bytes[n++] = data_[position_++];
        }
        return n;
    }

  private:
    Bytes data_;
    std::size_t position_ = 0;
    int error_after_;
};

} // namespace

std::unique_ptr<EventFileOut> MemoryFiles::create(const std::string& name, std::string& error) {
    opened.push_back(name);
    if (std::find(refused.begin(), refused.end(), name) != refused.end()) {
        error = name + ": Permission denied";
        return nullptr;
    }
    return std::make_unique<MemoryOut>(*this, name);
}

std::unique_ptr<EventFileIn> MemoryFiles::open(const std::string& name, std::string& error) {
    opened.push_back(name);
    auto found = files.find(name);
    // A file found on disk is kept in the map, so later opens, and commits under that name, work
    // on the copy in memory.
    if (found == files.end() && !directory.empty()) {
        Bytes bytes;
        if (read_disk_file(directory + "/" + name, bytes))
            found = files.emplace(name, std::move(bytes)).first;
    }
    // A refused name fails even when its contents are known, with the same message as a missing
    // one.
    if (found == files.end() || std::find(refused.begin(), refused.end(), name) != refused.end()) {
        error = name + ": No such file or directory";
        return nullptr;
    }
    // The reader gets its own copy, so a commit to the same name does not disturb a read in
    // progress.
    return std::make_unique<MemoryIn>(found->second, read_error_after);
}

bool read_disk_file(const std::string& path, Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes.clear();
    std::uint8_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it has to
    // be asked before the file is closed. After an error `bytes` holds the part that was read.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

Bytes fields_of(const TIMER_EVENT& e) {
    return {
        static_cast<std::uint8_t>(e.MODE),           static_cast<std::uint8_t>(e.DAYS),
        static_cast<std::uint8_t>(e.HOUR),           static_cast<std::uint8_t>(e.MINUTE),
        static_cast<std::uint8_t>(e.UNITS_1_8),      static_cast<std::uint8_t>(e.UNITS_9_16),
        static_cast<std::uint8_t>(e.HOUSECODE_CODE), static_cast<std::uint8_t>(e.LEVEL_FUNCTION)};
}

Bytes framed(const Bytes& bytes) {
    // Sized once: GCC 12 at -O3 warns falsely of an insert behind sixteen bytes.
    Bytes frame(16 + bytes.size(), 0xFF);
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 16);
    return frame;
}

Bytes ack(std::uint8_t status) {
    Bytes reply(6, 0xFF);
    reply.push_back(status);
    return reply;
}

Bytes ack_then(const Bytes& more, std::uint8_t status) {
    Bytes reply = ack(status);
    reply.insert(reply.end(), more.begin(), more.end());
    return reply;
}

Bytes status_reply(std::uint8_t minute, std::uint8_t hour, std::uint8_t day_bit,
                   std::uint8_t housecode_code, std::uint8_t status) {
    // The sum keeps its low eight bits: 59 + 23 + 64 + 224 is 370, sent as 114. The status byte is
    // not part of it.
    auto sum = static_cast<std::uint8_t>(minute + hour + day_bit + housecode_code);
    return ack_then({minute, hour, day_bit, housecode_code, sum}, status);
}

Bytes upload_reply(const std::map<int, Bytes>& events, std::uint8_t status) {
    Bytes reply = ack(status);
    unsigned sum = 0;
    // Keys outside 0 to 127 are ignored. The 0xFF of an empty place is left out of the sum, so an
    // empty map gives 7 + 128 + 1 = 136 bytes, the last of them 0.
    for (int n = 0; n < 128; ++n) {
        auto found = events.find(n);
        if (found == events.end()) {
            reply.push_back(0xFF);
            continue;
        }
        for (std::uint8_t b : found->second) sum += b;
        reply.insert(reply.end(), found->second.begin(), found->second.end());
    }
    reply.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return reply;
}

} // namespace halvo::test
