/*
 * Starts a child with posix_spawnp, blocks until it has ended and turns the outcome into a number,
 * with a message beside each -1. The signal setup is a function of its own because the printer's
 * spawn of /bin/sh uses it too, so a change there reaches both kinds of child.
 */
#include "platform/posix/process/run_program.h"

#include "platform/posix/process/errno_text.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace halvo::posix {

void CHILD_SIGNAL_ATTRIBUTES(posix_spawnattr_t& attributes) {
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    // An ignored signal and a blocked mask both survive exec. The two values set above count only
    // when these flags name them.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

int RUN_PROGRAM(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty()) {
        error = "no program to run";
        return -1;
    }
    // posix_spawnp wants writable char pointers. They point into this copy, so it must not change
    // or go away before the spawn.
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    CHILD_SIGNAL_ATTRIBUTES(attributes);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawnp(&pid, words[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns its error number instead of setting errno, so the number is passed on
    // explicitly.
    if (spawned != 0) {
        error = errno_text("cannot run " + argv[0], spawned);
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = errno_text("cannot wait for " + argv[0]);
            return -1;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Without WUNTRACED, waitpid reports only children that have ended, so one that did not exit
    // was killed.
    error = argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
    return -1;
}

} // namespace halvo::posix
