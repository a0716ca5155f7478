// Runs a program under the system call filter of a systemd unit file, as systemd would put it on
// the unit's process:
//
//     halvo_unit_filter UNIT_FILE PROGRAM [ARGS...]
//
// The unit's SystemCallFilter= lines are read in order (the first says whether the list allows
// or denies; "~" lines then take calls out of an allow list; an empty one starts again), its
// sets expanded by Debian's `systemd-analyze syscall-filter`, and SystemCallErrorNumber= (or a
// call's own ":ERRNO") makes a forbidden call fail with that error instead of killing the
// process with SIGSYS. The calls systemd always allows (execve, exit, the clock, sleeping: its
// @default set, getrlimit, rt_sigreturn) are allowed here too. Only the filter: none of the
// unit's other settings.
//
// Exits 125 when the unit or the filter cannot be read or made, else execs PROGRAM.
#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "halvo_unit_filter: " << why << "\n";
    std::exit(125);
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The calls of a set as `systemd-analyze syscall-filter` lists them, nested sets expanded.
void expand(const std::string& set, std::set<std::string>& into, std::set<std::string>& seen) {
    if (!seen.insert(set).second) return;
    const std::string command = "systemd-analyze syscall-filter --no-pager '" + set + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) fail("cannot run " + command);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    if (::pclose(pipe) != 0) fail(command + " failed: " + text);
    std::istringstream lines(text);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        const std::string item = trimmed(line);
        if (header) { // the set's own name
            if (item != set) fail(command + " listed " + item + " first");
            header = false;
            continue;
        }
        if (item.empty() || item.front() == '#') continue;
        if (item.front() == '@')
            expand(item, into, seen);
        else
            into.insert(item);
    }
}

std::set<std::string> calls_of(const std::string& token) {
    std::set<std::string> calls, seen;
    if (token.front() == '@')
        expand(token, calls, seen);
    else
        calls.insert(token);
    return calls;
}

int errno_of(const std::string& name) {
    static const std::map<std::string, int> names = {
        {"EPERM", EPERM}, {"EACCES", EACCES}, {"ENOSYS", ENOSYS}, {"EUCLEAN", EUCLEAN}};
    if (const auto found = names.find(name); found != names.end()) return found->second;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        return std::stoi(name);
    fail("unknown errno " + name);
}

struct Filter {
    bool any = false;        // a SystemCallFilter= was given
    bool allow_list = false; // the first said which calls are allowed
    std::set<std::string> listed;
    std::map<std::string, int> own_errno; // a denied call's ":ERRNO"
    int default_errno = -1;               // SystemCallErrorNumber=, or -1: SIGSYS
};

Filter read_unit(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    Filter f;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.starts_with("SystemCallErrorNumber=")) {
            f.default_errno = errno_of(line.substr(std::strlen("SystemCallErrorNumber=")));
            continue;
        }
        if (!line.starts_with("SystemCallFilter=")) continue;
        std::string value = trimmed(line.substr(std::strlen("SystemCallFilter=")));
        if (value.empty()) {
            const int kept = f.default_errno;
            f = Filter();
            f.default_errno = kept;
            continue;
        }
        const bool deny = value.front() == '~';
        if (deny) value.erase(0, 1);
        if (!f.any) {
            f.any = true;
            f.allow_list = !deny;
        }
        std::istringstream tokens(value);
        for (std::string token; tokens >> token;) {
            int own = -1;
            if (const auto colon = token.find(':'); colon != std::string::npos) {
                own = errno_of(token.substr(colon + 1));
                token.erase(colon);
            }
            for (const std::string& call : calls_of(token)) {
                // An allow list gains what is allowed and loses what is denied; a deny list the
                // other way round.
                if (deny == !f.allow_list) {
                    f.listed.insert(call);
                    if (own >= 0) f.own_errno[call] = own;
                } else {
                    f.listed.erase(call);
                }
            }
        }
    }
    return f;
}

std::uint32_t denied(const Filter& f, const std::string& call) {
    const auto own = f.own_errno.find(call);
    const int e = own != f.own_errno.end() ? own->second : f.default_errno;
    return e >= 0 ? SCMP_ACT_ERRNO(static_cast<std::uint16_t>(e)) : SCMP_ACT_KILL_PROCESS;
}

void add_rule(scmp_filter_ctx ctx, std::uint32_t action, const std::string& call) {
    const int number = ::seccomp_syscall_resolve_name(call.c_str());
    if (number == __NR_SCMP_ERROR) return; // not a call of this architecture
    const int rc = ::seccomp_rule_add(ctx, action, number, 0);
    if (rc != 0 && rc != -EEXIST && rc != -EACCES) // -EACCES: the default action already
        fail("cannot add a rule for " + call + ": " + std::strerror(-rc));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) fail("usage: halvo_unit_filter UNIT_FILE PROGRAM [ARGS...]");
    const Filter f = read_unit(argv[1]);
    if (!f.any) fail(std::string(argv[1]) + " has no SystemCallFilter=");
    scmp_filter_ctx ctx = ::seccomp_init(f.allow_list ? denied(f, "") : SCMP_ACT_ALLOW);
    if (ctx == nullptr) fail("cannot make a seccomp filter");
    if (f.allow_list) {
        std::set<std::string> allowed = f.listed;
        for (const char* always :
             {"execve", "exit", "exit_group", "getrlimit", "rt_sigreturn", "sigreturn"})
            allowed.insert(always);
        for (const std::string& call : calls_of("@default")) allowed.insert(call);
        for (const std::string& call : allowed) add_rule(ctx, SCMP_ACT_ALLOW, call);
    } else {
        for (const std::string& call : f.listed) add_rule(ctx, denied(f, call), call);
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail(std::string("cannot set no_new_privs: ") + std::strerror(errno));
    if (const int rc = ::seccomp_load(ctx); rc != 0)
        fail(std::string("cannot load the filter: ") + std::strerror(-rc));
    ::seccomp_release(ctx);
    ::execv(argv[2], argv + 2);
    fail(std::string("cannot run ") + argv[2] + ": " + std::strerror(errno));
}
