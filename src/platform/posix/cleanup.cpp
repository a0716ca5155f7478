#include "platform/posix/cleanup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace halvo::posix {

namespace {

// A signal may arrive on any thread at any moment, also while an owner is registering or
// forgetting. Every slot therefore has an atomic state, and the handler touches only slots
// that are fully written; claiming a slot by exchange makes each restore happen at most once.
enum SlotState : int { FREE = 0, WRITING = 1, READY = 2 };

constexpr int TERMIOS_SLOTS = 8;
constexpr int RESET_SLOTS = 4;
constexpr std::size_t RESET_CAPACITY = 256;

struct TermiosSlot {
    std::atomic<int> state{FREE};
    int fd = -1;
    termios saved{};
};

// Two buffers per descriptor: the owner fills the one not in use and then switches, so that the
// handler always finds a whole sequence, never one half rewritten.
struct ResetSlot {
    std::atomic<int> fd{-1};
    std::atomic<int> active{-1}; // index of the buffer to write, -1: none
    char bytes[2][RESET_CAPACITY]{};
    std::size_t length[2]{};
};

TermiosSlot g_termios[TERMIOS_SLOTS];
ResetSlot g_reset[RESET_SLOTS];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

void write_fully(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(fd, bytes, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
}

ResetSlot* reset_slot_for(int fd) {
    for (ResetSlot& slot : g_reset)
        if (slot.fd.load() == fd) return &slot;
    for (ResetSlot& slot : g_reset) {
        int unused = -1;
        if (slot.fd.compare_exchange_strong(unused, fd)) return &slot;
    }
    return nullptr;
}

void on_fatal_signal(int signal_number) {
    cleanup_run();
    _exit(128 + signal_number);
}

} // namespace

int cleanup_remember_termios(int fd, const termios& saved) {
    for (int i = 0; i < TERMIOS_SLOTS; ++i) {
        TermiosSlot& slot = g_termios[i];
        int expected = FREE;
        if (!slot.state.compare_exchange_strong(expected, WRITING)) continue;
        slot.fd = fd;
        slot.saved = saved;
        slot.state.store(READY);
        return i;
    }
    return -1;
}

void cleanup_set_reset_bytes(int fd, std::string_view bytes) {
    if (bytes.size() > RESET_CAPACITY) return;
    ResetSlot* slot = reset_slot_for(fd);
    if (slot == nullptr) return;
    if (bytes.empty()) {
        slot->active.store(-1);
        slot->fd.store(-1); // the slot is free for another descriptor
        return;
    }
    const int next = slot->active.load() == 0 ? 1 : 0;
    std::memcpy(slot->bytes[next], bytes.data(), bytes.size());
    slot->length[next] = bytes.size();
    slot->active.store(next);
}

void cleanup_forget(int slot) {
    if (slot < 0 || slot >= TERMIOS_SLOTS) return;
    g_termios[slot].state.store(FREE);
}

void cleanup_run() {
    // The terminal's reset sequence goes out while its termios are still the program's, as the
    // owner's own restore does it.
    for (ResetSlot& slot : g_reset) {
        const int fd = slot.fd.load();
        if (fd < 0) continue;
        const int active = slot.active.exchange(-1);
        if (active < 0) continue;
        write_fully(fd, slot.bytes[active], slot.length[active]);
    }
    for (TermiosSlot& slot : g_termios) {
        int expected = READY;
        if (!slot.state.compare_exchange_strong(expected, WRITING)) continue;
        tcsetattr(slot.fd, TCSANOW, &slot.saved);
        slot.state.store(FREE);
    }
}

void cleanup_install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // One cleanup at a time: the other fatal signals wait until the process has ended.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

} // namespace halvo::posix
