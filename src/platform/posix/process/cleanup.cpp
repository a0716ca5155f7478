#include "platform/posix/process/cleanup.h"

#include "platform/posix/process/write_all.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <pthread.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

// A signal may arrive on any thread at any moment, also while an owner is registering or
// forgetting. Every slot therefore has an atomic state, and the handler touches only slots
// that are fully written; claiming a slot by exchange makes each restore happen at most once.
enum SlotState : int { FREE = 0, WRITING = 1, READY = 2 };

constexpr int TERMIOS_SLOTS = 8;
constexpr int RESET_SLOTS = 4;
constexpr int FILE_SLOTS = 8;
constexpr std::size_t RESET_CAPACITY = 256;
constexpr std::size_t PATH_CAPACITY = 4096;
constexpr std::size_t REPORT_CAPACITY = 256;

struct TermiosSlot {
    std::atomic<int> state{FREE};
    int fd = -1;
    bool terminal = false; // also given back for a stop
    termios saved{};
    termios taken{};
};

// Two buffers per descriptor: the owner fills the one not in use and then switches, so that the
// handler always finds a whole sequence, never one half rewritten.
struct ResetSlot {
    std::atomic<int> fd{-1};
    std::atomic<int> active{-1}; // index of the buffer to write, -1: none
    char bytes[2][RESET_CAPACITY]{};
    std::size_t length[2]{};
};

struct FileSlot {
    std::atomic<int> state{FREE};
    char path[PATH_CAPACITY]{};
};

TermiosSlot g_termios[TERMIOS_SLOTS];
ResetSlot g_reset[RESET_SLOTS];
FileSlot g_files[FILE_SLOTS];

std::atomic<bool> g_fatal_installed{false};
std::atomic<bool> g_stop_installed{false};
std::atomic<long long> g_stop_began{-1}; // when the running stop began, -1: running
std::atomic<long long> g_stopped_ms{0};
std::atomic<unsigned> g_resumes{0};
std::atomic<int> g_resume_wake{-1};

char g_report[REPORT_CAPACITY];
std::size_t g_report_length = 0;
int g_terminate_code = 70;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
static_assert(std::atomic<long long>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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

int remember(int fd, const termios& saved, const termios& taken, bool terminal) {
    for (int i = 0; i < TERMIOS_SLOTS; ++i) {
        TermiosSlot& slot = g_termios[i];
        int expected = FREE;
        if (!slot.state.compare_exchange_strong(expected, WRITING)) continue;
        slot.fd = fd;
        slot.terminal = terminal;
        slot.saved = saved;
        slot.taken = taken;
        slot.state.store(READY);
        return i;
    }
    return -1;
}

void install(int signal_number, void (*handler)(int), const sigset_t& mask, int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

void unblock(int signal_number) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

void on_fatal_signal(int signal_number) {
    cleanup_run();
    // Ended by the signal itself, as without a handler: a calling shell or script sees the
    // interruption and can stop too, where an exit code would look like an ordinary end.
    sigset_t none;
    sigemptyset(&none);
    install(signal_number, SIG_DFL, none, 0);
    unblock(signal_number);
    raise(signal_number);
    _exit(128 + signal_number); // only when the signal did not end the process
}

// The terminal's reset, then its old modes, while the program is stopped. The slots stay
// registered: the resume takes the terminal again.
void give_terminals_back() {
    for (ResetSlot& slot : g_reset) {
        const int fd = slot.fd.load();
        const int active = slot.active.load();
        if (fd >= 0 && active >= 0) write_all(fd, slot.bytes[active], slot.length[active]);
    }
    for (TermiosSlot& slot : g_termios)
        if (slot.state.load() == READY && slot.terminal) tcsetattr(slot.fd, TCSADRAIN, &slot.saved);
}

// Also after a stop that was not Ctrl-Z (SIGSTOP): the shell may have changed the modes
// meanwhile. Running twice for one resume does no harm but is counted once.
void resumed() {
    // A stop that no handler saw begin (SIGSTOP) has no known length: it counts as running.
    const long long began = g_stop_began.exchange(-1);
    if (began >= 0) g_stopped_ms.fetch_add(monotonic_ms() - began);
    for (TermiosSlot& slot : g_termios)
        if (slot.state.load() == READY && slot.terminal) tcsetattr(slot.fd, TCSADRAIN, &slot.taken);
    g_resumes.fetch_add(1);
    const int wake = g_resume_wake.load();
    if (wake >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &byte, 1);
    }
}

void on_continue(int) {
    const int saved_errno = errno;
    resumed();
    errno = saved_errno;
}

sigset_t no_signals() {
    sigset_t none;
    sigemptyset(&none);
    return none;
}

void on_stop(int) {
    const int saved_errno = errno;
    g_stop_began.store(monotonic_ms());
    give_terminals_back();
    install(SIGTSTP, SIG_DFL, no_signals(), 0);
    unblock(SIGTSTP);
    raise(SIGTSTP);
    // Here again after the resume, whose own handler has normally run already.
    install(SIGTSTP, on_stop, no_signals(), SA_RESTART);
    if (g_stop_began.load() >= 0) resumed();
    errno = saved_errno;
}

[[noreturn]] void on_terminate() {
    cleanup_run();
    write_all(STDERR_FILENO, g_report, g_report_length);
    std::_Exit(g_terminate_code);
}

} // namespace

int cleanup_remember_termios(int fd, const termios& saved) {
    return remember(fd, saved, saved, false);
}

int cleanup_remember_terminal(int fd, const termios& saved, const termios& taken) {
    return remember(fd, saved, taken, true);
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

int cleanup_remember_file(std::string_view path) {
    if (path.size() >= PATH_CAPACITY) return -1;
    for (int i = 0; i < FILE_SLOTS; ++i) {
        FileSlot& slot = g_files[i];
        int expected = FREE;
        if (!slot.state.compare_exchange_strong(expected, WRITING)) continue;
        std::memcpy(slot.path, path.data(), path.size());
        slot.path[path.size()] = '\0';
        slot.state.store(READY);
        return i;
    }
    return -1;
}

void cleanup_forget_file(int slot) {
    if (slot < 0 || slot >= FILE_SLOTS) return;
    g_files[slot].state.store(FREE);
}

void cleanup_run() {
    // The terminal's reset sequence goes out while its termios are still the program's, as the
    // owner's own restore does it.
    for (ResetSlot& slot : g_reset) {
        const int fd = slot.fd.load();
        if (fd < 0) continue;
        const int active = slot.active.exchange(-1);
        if (active < 0) continue;
        write_all(fd, slot.bytes[active], slot.length[active]);
    }
    for (TermiosSlot& slot : g_termios) {
        int expected = READY;
        if (!slot.state.compare_exchange_strong(expected, WRITING)) continue;
        tcsetattr(slot.fd, TCSANOW, &slot.saved);
        slot.state.store(FREE);
    }
    for (FileSlot& slot : g_files) {
        int expected = READY;
        if (!slot.state.compare_exchange_strong(expected, WRITING)) continue;
        unlink(slot.path);
        slot.state.store(FREE);
    }
}

void cleanup_install_signal_handlers() {
    cleanup_install_stop_handlers();
    if (g_fatal_installed.exchange(true)) return;
    std::signal(SIGPIPE, SIG_IGN);
    // One cleanup at a time: the other fatal signals wait until the process has ended.
    sigset_t fatal;
    sigemptyset(&fatal);
    sigaddset(&fatal, SIGINT);
    sigaddset(&fatal, SIGTERM);
    sigaddset(&fatal, SIGHUP);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        install(signal_number, on_fatal_signal, fatal, 0);
}

void cleanup_install_stop_handlers() {
    if (g_stop_installed.exchange(true)) return;
    install(SIGTSTP, on_stop, no_signals(), SA_RESTART);
    install(SIGCONT, on_continue, no_signals(), SA_RESTART);
}

void cleanup_on_terminate(std::string_view report, int code) {
    g_report_length = report.size() < REPORT_CAPACITY ? report.size() : REPORT_CAPACITY;
    std::memcpy(g_report, report.data(), g_report_length);
    g_terminate_code = code;
    std::set_terminate(on_terminate);
}

namespace {

sigset_t end_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal_number);
    return signals;
}

} // namespace

void cleanup_hold_end_signals(bool hold) {
    // The mask before the first hold comes back after the last: a thread that blocks these
    // signals for good (a server that waits for them) keeps them blocked.
    static thread_local int holds = 0;
    static thread_local sigset_t before;
    if (hold) {
        if (holds++ != 0) return;
        const sigset_t signals = end_signals();
        pthread_sigmask(SIG_BLOCK, &signals, &before);
    } else {
        if (holds == 0 || --holds != 0) return;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

void block_end_signals() {
    const sigset_t signals = end_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int wait_for_end_signal() {
    const sigset_t signals = end_signals();
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) != 0) {
    }
    return signal_number;
}

void cleanup_set_resume_wake(int fd) {
    g_resume_wake.store(fd);
}

unsigned cleanup_resume_count() {
    return g_resumes.load();
}

long long running_ms() {
    long long now = monotonic_ms();
    const long long began = g_stop_began.load();
    // Read while stopped (by the handlers' own path): the stop so far does not count either.
    if (began >= 0) now = began;
    return now - g_stopped_ms.load();
}

} // namespace halvo::posix
