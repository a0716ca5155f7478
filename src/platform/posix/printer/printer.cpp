#include "platform/posix/printer/printer.h"
#include "platform/posix/process/errno_text.h"
#include "platform/posix/process/run_program.h"

#include "platform/posix/process/write_all.h"
#include "platform/shown_text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace halvo::posix {

namespace {

constexpr std::size_t SAID_LIMIT = 160; // of a command's last line, for one screen report

// Reports end up on the H19 screen: nothing in them may drive it.
std::string shown(std::string_view text) {
    return shown_text(text);
}

// The last line with something on it: where a failing command says why.
std::string last_line(int fd) {
    char buffer[4096];
    const off_t size = lseek(fd, 0, SEEK_END);
    const off_t from = size > static_cast<off_t>(sizeof buffer) ? size - sizeof buffer : 0;
    const ssize_t got = pread(fd, buffer, sizeof buffer, from);
    if (got <= 0) return {};
    std::string_view text(buffer, static_cast<std::size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const std::size_t start = text.find_last_of('\n');
    if (start != std::string_view::npos) text.remove_prefix(start + 1);
    return shown(text.substr(0, SAID_LIMIT));
}

// A write to a command that has gone away must fail with EPIPE, not end the program: SIGPIPE is
// held back for this thread during the write and taken off again if the write raised it.
bool write_without_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_signal;
    sigset_t old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    const bool written = write_all(fd, bytes);
    const int write_errno = errno;
    // A write that got part of its bytes in before the reader left raises the signal too.
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = write_errno;
    return written;
}

struct RunOutput : TextOutput {
    int fd = -1;
    bool write_failed = false;
    int write_errno = 0;

    void put(std::string_view bytes) override {
        if (write_failed || fd < 0) return;
        if (write_without_sigpipe(fd, bytes)) return;
        write_failed = true;
        write_errno = errno;
    }
    bool failed() const override { return write_failed; }
};

} // namespace

struct PrintDestination::Run {
    RunOutput output;
    pid_t command = -1;   // the print command, or -1 for a file
    int command_log = -1; // what the command wrote on its standard output and error
};

PrintDestination::PrintDestination(std::string destination)
    : destination_(std::move(destination)) {}

PrintDestination::~PrintDestination() {
    std::string ignored;
    close(ignored);
}

TextOutput* PrintDestination::open(std::string& error) {
    if (run_) {
        std::string ignored;
        close(ignored);
    }
    auto run = std::make_unique<Run>();

    if (destination_.empty() || destination_[0] != '|') {
        // Non-blocking for the open alone: a FIFO without a reader is refused at once instead
        // of holding the menu.
        const int fd =
            ::open(destination_.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = shown(errno_text("cannot open " + destination_));
            return nullptr;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        run->output.fd = fd;
        run_ = std::move(run);
        return &run_->output;
    }

    const std::string command = destination_.substr(1);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = shown(errno_text("cannot start the print command"));
        return nullptr;
    }
    // The command's own messages ("request id is ...") would land on the menu's screen; they
    // are kept aside, and the last of them explains a failure.
    const int log = memfd_create("halvo-print", MFD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    if (log >= 0) {
        posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    CHILD_SIGNAL_ATTRIBUTES(attributes);

    std::string shell = "sh";
    std::string dash_c = "-c";
    std::string text = command;
    char* argv[] = {shell.data(), dash_c.data(), text.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[0]);
    if (spawned != 0) {
        ::close(pipe_fds[1]);
        if (log >= 0) ::close(log);
        error = shown(errno_text("cannot start the print command \"" + command + "\"", spawned));
        return nullptr;
    }
    run->output.fd = pipe_fds[1];
    run->command = pid;
    run->command_log = log;
    run_ = std::move(run);
    return &run_->output;
}

bool PrintDestination::close(std::string& error) {
    if (!run_) return true;
    std::unique_ptr<Run> run = std::move(run_);
    RunOutput& output = run->output;
    const bool closed = ::close(output.fd) == 0 || errno == EINTR;
    const int close_errno = errno;

    if (run->command < 0) {
        if (output.write_failed) {
            error = shown(errno_text("cannot write to " + destination_, output.write_errno));
            return false;
        }
        if (!closed) {
            error = shown(errno_text("cannot write to " + destination_, close_errno));
            return false;
        }
        return true;
    }

    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(run->command, &status, 0);
    } while (waited < 0 && errno == EINTR);
    std::string said;
    if (run->command_log >= 0) {
        said = last_line(run->command_log);
        ::close(run->command_log);
    }
    const std::string command = destination_.substr(1);
    std::string reason;
    if (waited < 0) {
        reason = errno_text("the print command \"" + command + "\" was lost");
    } else if (WIFSIGNALED(status)) {
        reason = "the print command \"" + command + "\" was ended by signal " +
                 std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        reason = "the print command \"" + command + "\" failed (exit status " +
                 std::to_string(WEXITSTATUS(status)) + ")";
    } else if (output.write_failed) {
        reason = errno_text("the print command \"" + command + "\" did not take the whole list",
                            output.write_errno);
    }
    if (reason.empty()) return true;
    if (!said.empty()) reason += ": " + said;
    error = shown(reason);
    return false;
}

} // namespace halvo::posix
