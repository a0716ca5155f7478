// The real binaries around the daemon: `cp290 --device LINE serve` on the real serial code over a
// pseudo-terminal with the simulated CP-290 on its other side. Commands through it print, end
// and send to the device exactly what they do without it; `states` and `onstate` answer from
// what the daemon heard; `halvo --aux LINE` borrows the line and gives it back, also when it is
// killed with SIGKILL, after which the daemon uploads the table again.
#include "support/cp290_pty.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvo::test {
namespace {

namespace fs = std::filesystem;

std::string binary(const char* name) {
    const char* build = std::getenv("HALVO_BUILD_DIR");
    return (build ? fs::path(build) : fs::canonical("/proc/self/exe").parent_path().parent_path()) /
           name;
}

struct Ran {
    int code = -1;
    std::string out, err;
    friend bool operator==(const Ran&, const Ran&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Ran& r) {
        return os << r.code << " [" << r.out << "] [" << r.err << "]";
    }
};

// A private runtime, state and config home for the programs, removed at the end.
struct Homes {
    fs::path root = fs::temp_directory_path() / ("halvo-serve-" + std::to_string(::getpid()));
    std::vector<std::string> env;
    Homes() {
        fs::remove_all(root);
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        env = {"XDG_RUNTIME_DIR=" + (root / "run").string(),
               "XDG_STATE_HOME=" + (root / "state").string(),
               "XDG_CONFIG_HOME=" + (root / "config").string()};
    }
    ~Homes() { fs::remove_all(root); }
};

pid_t spawn(const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int in, int out, int err,
            const std::string& folder = {}, bool as_nobody = false) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(126);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
}

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// cp290 with the homes' settings and `extra` after them, in `folder` (empty: the test's own).
Ran cp290(const std::vector<std::string>& args, const Homes& homes,
          const std::vector<std::string>& extra = {}, const std::string& folder = {},
          bool as_nobody = false) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const int null = ::open("/dev/null", O_RDONLY);
    std::vector<std::string> env = homes.env;
    env.insert(env.end(), extra.begin(), extra.end());
    const pid_t child = spawn(binary("cp290"), args, env, null, out[1], err[1], folder, as_nobody);
    ::close(null), ::close(out[1]), ::close(err[1]);
    Ran ran;
    ran.out = drain(out[0]);
    ran.err = drain(err[0]);
    ::close(out[0]), ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

// cp290 started now, for a test that does other things while it runs.
struct Started {
    pid_t pid = -1;
    int out = -1, err = -1;
    // Its result once it ended, waited for at most `ms` (killed then, and its code -1).
    Ran finish(int ms) {
        Ran ran;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        bool late = false;
        for (int open = 2; open > 0;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                late = true;
                break;
            }
            pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
            if (::poll(p, 2, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            for (int i = 0; i < 2; ++i) {
                if (p[i].fd < 0 || p[i].revents == 0) continue;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    (i == 0 ? out : err) = -1;
                    ::close(p[i].fd);
                    --open;
                } else {
                    (i == 0 ? ran.out : ran.err).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        if (late) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
        ran.code = late ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return ran;
    }
};
Started cp290_started(const std::vector<std::string>& args, const Homes& homes) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const int null = ::open("/dev/null", O_RDONLY);
    const pid_t child = spawn(binary("cp290"), args, homes.env, null, out[1], err[1]);
    ::close(null), ::close(out[1]), ::close(err[1]);
    return {child, out[0], err[0]};
}

int uploads(const std::vector<std::uint8_t>& bytes) {
    int count = 0, ff = 0;
    for (const std::uint8_t b : bytes) {
        if (b == 0x05 && ff >= 16) ++count;
        ff = b == 0xFF ? ff + 1 : 0;
    }
    return count;
}

// The daemon, its log read line by line as it comes.
struct Daemon {
    static std::vector<std::string> serving(std::vector<std::string> args,
                                            const std::string& line) {
        args.insert(args.end(), {"--device", line, "serve"});
        return args;
    }
    pid_t pid = -1;
    int log = -1;
    std::string seen; // what is not yet waited for
    std::string all;  // all it read
    // `extra`: settings added to the homes' (those of a service manager); `journal` makes the
    // log's pipe the journal as $JOURNAL_STREAM names it; `args` go before the line's.
    Daemon(const std::string& line, const Homes& homes, std::vector<std::string> extra = {},
           bool journal = false, std::vector<std::string> args = {})
        : Daemon(serving(std::move(args), line), homes, std::move(extra), journal) {}
    Daemon(const std::vector<std::string>& args, const Homes& homes,
           std::vector<std::string> extra = {}, bool journal = false) {
        int err[2];
        if (::pipe(err) != 0) return;
        const int null = ::open("/dev/null", O_RDWR);
        std::vector<std::string> env = homes.env;
        env.insert(env.end(), extra.begin(), extra.end());
        struct stat st {};
        if (journal && ::fstat(err[1], &st) == 0)
            env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                          std::to_string(st.st_ino));
        pid = spawn(binary("cp290"), args, env, null, null, err[1]);
        ::close(null), ::close(err[1]);
        log = err[0];
    }
    // Reads the log until `text` appears in it (after what was already waited for).
    bool wait_for(const std::string& text) {
        for (;;) {
            if (const auto at = seen.find(text); at != std::string::npos) {
                seen.erase(0, at + text.size());
                return true;
            }
            pollfd p{log, POLLIN, 0};
            char buffer[1024];
            ssize_t n = 0;
            if (::poll(&p, 1, 10'000) <= 0 || (n = ::read(log, buffer, sizeof buffer)) <= 0)
                return false;
            seen.append(buffer, static_cast<std::size_t>(n));
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int stop() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ~Daemon() {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) stop();
        if (log >= 0) ::close(log);
    }
};

struct ServeTest : ::testing::Test {
    Homes homes;
    Cp290OnPty device;
    std::string line = (homes.root / "cp290").string();
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(device.start(line, error)) << error;
    }
};

TEST_F(ServeTest, CommandsThroughTheDaemonEndAndSendExactlyAsWithout) {
    const std::vector<std::vector<std::string>> commands = {
        {"on", "A3,5"},
        {"dim", "B2", "7"},
        {"--fresh", "--json", "events"}, // through the daemon too: an upload
        {"on", "Q1"},
        {"event", "3", "set", "mon-fri", "07:05", "A1", "on"},
        {"event", "clear", "3"},
        {"off", "A5"},
    };
    // A config file's warning is said once, alone and through the daemon alike. The daemon
    // leaves the clock alone here, so that it sends nothing of its own.
    fs::create_directories(homes.root / "config/halvo");
    std::ofstream(homes.root / "config/halvo/cp290.conf") << "mqtt_usr = me\nclock = off\n";
    std::vector<Ran> alone;
    std::vector<std::vector<std::uint8_t>> sent_alone;
    for (const auto& c : commands) {
        std::vector<std::string> args{"--device", line};
        args.insert(args.end(), c.begin(), c.end());
        const std::size_t before = device.received().size();
        alone.push_back(cp290(args, homes));
        const auto all = device.received();
        sent_alone.emplace_back(all.begin() + static_cast<long>(before), all.end());
    }
    EXPECT_EQ(alone[0].err, "cp290: " + (homes.root / "config/halvo/cp290.conf").string() +
                                ":1: unknown key 'mqtt_usr' ignored; did you mean mqtt_user?\n");
    EXPECT_NE(cp290({"states"}, homes).err.find("cp290: no daemon serves"), std::string::npos);

    Daemon daemon(line, homes);
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::vector<std::string> args{"--device", line};
        args.insert(args.end(), commands[i].begin(), commands[i].end());
        const std::size_t before = device.received().size();
        const Ran through = cp290(args, homes);
        const auto all = device.received();
        EXPECT_EQ(through, alone[i]) << commands[i][0];
        EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + static_cast<long>(before), all.end()),
                  sent_alone[i])
            << commands[i][0];
    }
    fs::remove(homes.root / "config/halvo/cp290.conf");
    // The states the daemon heard: its own commands.
    const Ran states = cp290({"--device", line, "states"}, homes);
    EXPECT_EQ(states.code, 0);
    EXPECT_NE(states.out.find("A3 on "), std::string::npos) << states.out;
    EXPECT_NE(states.out.find("A5 off "), std::string::npos) << states.out;
    EXPECT_NE(states.out.find("B2 dim 7 "), std::string::npos) << states.out;
    EXPECT_EQ(cp290({"onstate", "A3"}, homes), (Ran{0, "1\n", ""}));
    EXPECT_EQ(cp290({"onstate", "A5"}, homes), (Ran{0, "0\n", ""}));
    EXPECT_EQ(cp290({"onstate", "A3,4"}, homes).code, 2);
    EXPECT_EQ(daemon.stop(), 0);
    // Saved at the stop, read at the next start.
    Daemon again(line, homes);
    ASSERT_TRUE(again.wait_for("3 unit states read")) << again.seen;
}

// The daemon's own sends of what was pending name its line: an end left by a daemon that stopped
// a minute before is sent at the start, and a new timer is kept in the state folder.
TEST_F(ServeTest, WhatWasPendingIsSentOnTheDaemonsLineAndANewTimerIsKeptBesideTheStates) {
    fs::create_directories(homes.root / "config/halvo");
    std::ofstream(homes.root / "config/halvo/cp290.conf") << "clock = off\n";
    const fs::path pending = homes.root / "state/halvo/cp290-pending.json";
    fs::create_directories(pending.parent_path());
    std::ofstream(pending) << R"({"format": "halvo pending actions", "version": 1, "pending": [)"
                           << R"({"id": "t4", "unit": "A3", "action": "off", "due": )"
                           << std::time(nullptr) - 60 << R"(, "by": "timer"}]})";
    Daemon daemon(line, homes);
    ASSERT_TRUE(daemon.wait_for("(timer t4) was due at ")) << daemon.all;
    ASSERT_TRUE(daemon.wait_for("off A3, from a timer, waited ")) << daemon.all;
    ASSERT_TRUE(daemon.wait_for("): exit 0")) << daemon.all;
    const std::vector<std::uint8_t> off = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0x01, 0x03, 0x60, 0x00, 0x20, 0x83};
    const auto all = device.received();
    ASSERT_GE(all.size(), off.size());
    EXPECT_EQ(std::vector<std::uint8_t>(all.end() - static_cast<long>(off.size()), all.end()), off);

    const Ran on = cp290({"--device", line, "on", "A5", "--for", "20m"}, homes);
    EXPECT_EQ(on.code, 0) << on;
    EXPECT_EQ(on.out.substr(0, 33), "timer t1: A5 off in 20 min, at 20") << on;
    std::ifstream kept(pending);
    const std::string text{std::istreambuf_iterator<char>(kept), {}};
    EXPECT_NE(text.find("\"unit\": \"A5\""), std::string::npos) << text;
    EXPECT_EQ(daemon.stop(), 0);
}

// Each unit's history of the last day outlives the daemon: written beside the states file at the
// stop, read at the next start and added to; a file that is no history is named in the log and
// the daemon starts without it.
TEST_F(ServeTest, TheUnitsHistoryIsKeptBesideTheStatesThroughARestart) {
    const fs::path file = homes.root / "state/halvo/cp290.units.history";
    const auto lines = [&file] {
        std::ifstream in(file);
        std::vector<std::string> all;
        for (std::string l; std::getline(in, l);)
            all.push_back(l.substr(0, l.find(' ')) + " " + l.substr(l.rfind(' ') + 1));
        return all;
    };
    {
        Daemon daemon(line, homes);
        ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
        EXPECT_EQ(cp290({"--device", line, "on", "A3"}, homes).code, 0);
        EXPECT_EQ(daemon.stop(), 0);
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"halvo 1", "A3 client"}));
    {
        Daemon again(line, homes);
        ASSERT_TRUE(again.wait_for("line open")) << again.seen;
        EXPECT_EQ(cp290({"--device", line, "dim", "A3", "4"}, homes).code, 0);
        EXPECT_EQ(again.stop(), 0);
    }
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("halvo unit history 1\nA3 on ")) << text;
    EXPECT_NE(text.find(" client\nA3 dim 4 "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" client\n")) << text;

    std::ofstream(file) << "halvo unit history 1\nA3 on soon client\n";
    Daemon third(line, homes);
    EXPECT_TRUE(third.wait_for("history file " + file.string() +
                               " not read (line 2: no time soon); starting without"))
        << third.all;
}

// A client in another folder, time zone and config home than the daemon's: its command through
// the daemon reads its files and its config and works out its sun times as it would alone.
TEST_F(ServeTest, ACommandThroughTheDaemonRunsInTheClientsFolderZoneAndEnvironment) {
    const fs::path folder = homes.root / "work";
    fs::create_directories(folder);
    fs::create_directories(homes.root / "client-config/halvo");
    std::ofstream(homes.root / "client-config/halvo/cp290.conf")
        << "porch = A3\nlocation = 52.37, 4.89\n";
    std::ofstream(folder / "week.schedule") << "0 normal daily sunset porch on\n"
                                               "1 normal daily sunrise+0:30 porch off\n";
    const std::vector<std::string> client = {
        "TZ=IST-5:30", "XDG_CONFIG_HOME=" + (homes.root / "client-config").string()};
    const std::vector<std::string> check = {"--device",      line,     "schedule",  "check",
                                            "week.schedule", "--date", "2025-06-18"};
    const Ran alone = cp290(check, homes, client, folder.string());
    ASSERT_EQ(alone.code, 0) << alone.err;
    // In the daemon's zone the sun times differ.
    ASSERT_NE(cp290(check, homes, {"TZ=XST+3", client[1]}, folder.string()).out, alone.out);

    Daemon daemon(line, homes, {"TZ=XST+3"});
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    EXPECT_EQ(cp290(check, homes, client, folder.string()), alone);
    EXPECT_EQ(daemon.stop(), 0);
}

// Connections that send nothing cannot hold every other client out for ever: past the daemon's
// limit of clients at once, cp290 is told so and ends with the busy code, sending nothing; once
// one of the connections is done with, cp290 is served again.
TEST_F(ServeTest, ClientsPastTheLimitAreToldBusyAndCp290EndsWithTheBusyCode) {
    Daemon daemon(line, homes);
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    const std::string socket = (homes.root / "run/halvo/cp290.sock").string();
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        socket.copy(a.sun_path, sizeof a.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
        idle.push_back(fd);
    }
    EXPECT_EQ(
        cp290({"--device", line, "on", "A1"}, homes),
        (Ran{75, "",
             "cp290: the daemon serves 64 clients at once already; try again in a moment\n"}));
    // One of them asks and reads its answer to the end: its place is free again.
    const std::string ask = "{\"run\": [\"onstate\", \"A1\"]}\n";
    ASSERT_EQ(::send(idle.back(), ask.data(), ask.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(ask.size()));
    EXPECT_NE(drain(idle.back()).find("\"exit\":0"), std::string::npos);
    EXPECT_EQ(cp290({"--device", line, "on", "A1"}, homes), (Ran{0, "", ""}));
    EXPECT_EQ(cp290({"onstate", "A1"}, homes), (Ran{0, "1\n", ""})); // the daemon's own
    for (const int fd : idle) ::close(fd);
    EXPECT_EQ(daemon.stop(), 0);
}

// The system service does no file work with its own rights for a member of its group: a file
// that the client may not read (the house's config, which holds the broker's password) is
// refused with the client's own error, as alone, never read and quoted by the daemon; a file
// that a command writes is written by the client, and is the client's.
TEST_F(ServeTest, AClientsFilesAreReadAndWrittenWithTheClientsOwnRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a client of another user than the service";
    const gid_t nogroup = 65534;
    // The service's folders as systemd makes them: its socket's lets its group in.
    const fs::path unit = homes.root / "unit";
    for (const char* folder : {"run", "state", "etc"}) fs::create_directories(unit / folder);
    ::chmod((unit / "run").c_str(), 0750);
    ASSERT_EQ(::chown((unit / "run").c_str(), 0, nogroup), 0);
    const fs::path secret = unit / "etc/cp290.conf";
    std::ofstream(secret) << "porch = A3\nmqtt_password = hunter2\n";
    ::chmod(secret.c_str(), 0600);
    const fs::path work = homes.root / "work";
    fs::create_directories(work);
    ::chmod(work.c_str(), 0777);
    // The test's own folders, for user nobody to reach the line and the socket.
    for (const fs::path& p :
         {fs::temp_directory_path().parent_path(), fs::temp_directory_path(), homes.root, unit})
        ::chmod(p.c_str(), 0755);
    const std::vector<std::string> client = {"XDG_RUNTIME_DIR=/nonexistent", "HOME=/nonexistent",
                                             "XDG_CONFIG_HOME=/nonexistent",
                                             "HALVO_SYSTEM_RUNTIME_DIR=" + (unit / "run").string()};
    const std::vector<std::string> check = {"--device", line, "schedule", "check", secret.string()};
    const Ran alone = cp290(check, homes, client, work.string(), true);
    ASSERT_EQ(alone,
              (Ran{2, "", "cp290: cannot read " + secret.string() + ": Permission denied\n"}));

    Daemon daemon(line, homes,
                  {"RUNTIME_DIRECTORY=" + (unit / "run").string(),
                   "STATE_DIRECTORY=" + (unit / "state").string(),
                   "CONFIGURATION_DIRECTORY=" + (unit / "etc").string()});
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    // Through the daemon (which answers states only itself) ...
    ASSERT_EQ(cp290({"--device", line, "states"}, homes, client, work.string(), true).code, 0);
    // ... the file is the client's to read: its own error, nothing of the file's.
    const Ran through = cp290(check, homes, client, work.string(), true);
    EXPECT_EQ(through, alone);
    EXPECT_EQ(through.err.find("hunter2"), std::string::npos) << through.err;
    // What a command writes, the client writes: its file, in its folder.
    const Ran save =
        cp290({"--device", line, "save", "week.X10"}, homes, client, work.string(), true);
    EXPECT_EQ(save, (Ran{0, "", ""}));
    struct stat st {};
    ASSERT_EQ(::stat((work / "week.X10").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_GT(st.st_size, 0);
    // A file the client may not replace stays as it is, with the client's own error.
    std::ofstream(work / "kept.X10") << "the daemon's";
    ::chmod(work.c_str(), 0755); // the client can no longer make a file beside it
    const Ran refused =
        cp290({"--device", line, "save", "kept.X10"}, homes, client, work.string(), true);
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_NE(refused.err.find("kept.X10"), std::string::npos) << refused.err;
    std::ifstream kept(work / "kept.X10");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the daemon's");
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(ServeTest, HalvoBorrowsTheLineAndTheDaemonUploadsWhenItEndsAlsoByKill) {
    Daemon daemon(line, homes);
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    ASSERT_EQ(uploads(device.received()), 1);

    // halvo at the end of its input: it uploads the table itself, then ends.
    const int null = ::open("/dev/null", O_RDWR);
    pid_t halvo =
        spawn(binary("halvo"), {"--aux", line, "--terminal", "h19"}, homes.env, null, null, null);
    int status = 0;
    ASSERT_EQ(::waitpid(halvo, &status, 0), halvo);
    EXPECT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(daemon.wait_for("line lent")) << daemon.seen;
    ASSERT_TRUE(daemon.wait_for("line given back")) << daemon.seen;
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    EXPECT_EQ(uploads(device.received()), 3); // the daemon's, halvo's, the daemon's again

    // halvo waiting for a key, killed: the kernel closes its connection.
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    halvo = spawn(binary("halvo"), {"--aux", line, "--terminal", "h19"}, homes.env, keys[0], null,
                  null);
    ::close(keys[0]);
    ASSERT_TRUE(daemon.wait_for("line lent")) << daemon.seen;
    while (uploads(device.received()) < 4) ::usleep(1000); // halvo's own upload
    // Meanwhile a command that may not wait finds the line lent; one that may waits for it.
    const Ran lent = cp290({"--wait", "0", "--device", line, "on", "A1"}, homes);
    EXPECT_EQ(lent.code, 75);
    EXPECT_NE(lent.err.find("lent to the menu program"), std::string::npos) << lent.err;
    const pid_t waiter = spawn(binary("cp290"), {"--wait", "60", "--device", line, "on", "A2"},
                               homes.env, null, null, null);
    ::usleep(200'000);
    EXPECT_EQ(::waitpid(waiter, &status, WNOHANG), 0); // still waiting
    ::kill(halvo, SIGKILL);
    ::waitpid(halvo, &status, 0);
    ::close(keys[1]);
    ::close(null);
    ASSERT_TRUE(daemon.wait_for("line given back")) << daemon.seen;
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(uploads(device.received()), 5);
    EXPECT_EQ(cp290({"--device", line, "on", "A1"}, homes), (Ran{0, "", ""}));
    EXPECT_EQ(daemon.stop(), 0);
}

// Two interfaces in one house, each named in its config file: each daemon has its own socket
// and states file; a command given a config goes to that interface's daemon, and halvo finds
// the daemon of the line it names.
TEST_F(ServeTest, NamedInterfacesHaveTheirOwnDaemons) {
    Cp290OnPty second;
    const std::string line2 = (homes.root / "cp290-2").string();
    std::string error;
    ASSERT_TRUE(second.start(line2, error)) << error;
    const std::string up = (homes.root / "up.conf").string(),
                      down = (homes.root / "down.conf").string();
    std::ofstream(up) << "name = upstairs\n";
    std::ofstream(down) << "name = downstairs\n";
    Daemon upstairs(line, homes, {}, false, {"--config", up});
    Daemon downstairs(line2, homes, {}, false, {"--config", down});
    ASSERT_TRUE(upstairs.wait_for("line open")) << upstairs.seen;
    ASSERT_TRUE(downstairs.wait_for("line open")) << downstairs.seen;
    const fs::path run = homes.root / "run" / "halvo";
    EXPECT_TRUE(fs::is_socket(run / "cp290-upstairs.sock"));
    EXPECT_TRUE(fs::is_socket(run / "cp290-downstairs.sock"));
    EXPECT_FALSE(fs::exists(run / "cp290.sock"));

    EXPECT_EQ(cp290({"--config", up, "--device", line, "on", "A3"}, homes), (Ran{0, "", ""}));
    EXPECT_EQ(cp290({"--config", down, "--device", line2, "off", "A3"}, homes), (Ran{0, "", ""}));
    EXPECT_EQ(cp290({"--config", up, "--device", line, "onstate", "A3"}, homes),
              (Ran{0, "1\n", ""}));
    EXPECT_EQ(cp290({"--config", down, "--device", line2, "onstate", "A3"}, homes),
              (Ran{0, "0\n", ""}));

    // halvo on the second line: the first daemon serves another line, the second lends it.
    const int null = ::open("/dev/null", O_RDWR);
    const pid_t halvo =
        spawn(binary("halvo"), {"--aux", line2, "--terminal", "h19"}, homes.env, null, null, null);
    int status = 0;
    ASSERT_EQ(::waitpid(halvo, &status, 0), halvo);
    ::close(null);
    ASSERT_TRUE(downstairs.wait_for("line lent")) << downstairs.seen;
    ASSERT_TRUE(downstairs.wait_for("line given back")) << downstairs.seen;
    EXPECT_EQ(upstairs.seen.find("lent"), std::string::npos) << upstairs.seen;

    EXPECT_EQ(upstairs.stop(), 0);
    EXPECT_EQ(downstairs.stop(), 0);
    EXPECT_TRUE(fs::exists(homes.root / "state" / "halvo" / "cp290-upstairs.units"));
    EXPECT_TRUE(fs::exists(homes.root / "state" / "halvo" / "cp290-downstairs.units"));
}

// The README's way to try it: on a machine where no folder of halvo's exists yet.
TEST(ServeSim, StartsOnAFreshMachineMakingItsPrivateFolders) {
    Homes homes;
    Daemon daemon(std::vector<std::string>{"--sim", "--sim-speed", "max", "serve"}, homes);
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    EXPECT_EQ(cp290({"--sim", "on", "A1"}, homes), (Ran{0, "", ""}));
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(fs::status(homes.root / "state" / "halvo").permissions() & fs::perms::all,
              fs::perms::owner_all);
}

// The service manager's side of sd_notify: a datagram socket in the test's folder.
struct NotifySocket {
    std::string path;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    explicit NotifySocket(std::string where) : path(std::move(where)) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::close(fd), fd = -1;
    }
    ~NotifySocket() {
        if (fd >= 0) ::close(fd);
    }
    // The next datagram, or empty when none came within 10 s.
    std::string next() {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (::poll(&p, 1, 10'000) <= 0) return {};
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // Datagrams until one holds `field`; the one that does.
    std::string until(const std::string& field) {
        for (std::string got = next(); !got.empty(); got = next())
            if (got.find(field) != std::string::npos) return got;
        return {};
    }
};

TEST_F(ServeTest, UnderSystemdItSaysReadyWithItsStatusPingsTheWatchdogAndSaysStopping) {
    NotifySocket manager((homes.root / "notify").string());
    ASSERT_GE(manager.fd, 0);
    Daemon daemon(line, homes, {"NOTIFY_SOCKET=" + manager.path, "WATCHDOG_USEC=200000"}, true);

    // Ready once the socket listens and the line is open: a command goes through at once. The
    // watchdog's pings are the loop's own, each a datagram of its own.
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=" + line + " open, 0 timer events, 0 reports\n");
    EXPECT_EQ(manager.next(), "WATCHDOG=1\n");
    EXPECT_EQ(cp290({"--device", line, "on", "A1"}, homes), (Ran{0, "", ""}));
    EXPECT_EQ(manager.until("WATCHDOG=1\n"), "WATCHDOG=1\n"); // unasked

    // A change of what the status says is told.
    ASSERT_EQ(
        cp290({"--device", line, "event", "set", "3", "normal", "Mon", "07:05", "A1", "on"}, homes)
            .code,
        0);
    EXPECT_NE(manager.until("STATUS=" + line + " open, 1 timer event, "), "");

    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(manager.until("STOPPING=1").rfind("STOPPING=1\nSTATUS=stopping", 0), 0u);
}

TEST_F(ServeTest, LogLinesCarryTheirPriorityOnlyWhenStandardErrorIsTheJournal) {
    {
        Daemon journal(line, homes, {}, true);
        ASSERT_TRUE(journal.wait_for("<6>serving " + line)) << journal.seen;
        ASSERT_TRUE(journal.wait_for("\n<6>line open")) << journal.seen;
        EXPECT_EQ(journal.stop(), 0);
    }
    Daemon plain(line, homes);
    ASSERT_TRUE(plain.wait_for("line open")) << plain.all;
    EXPECT_NE(plain.all.find("\nserving " + line), std::string::npos) << plain.all;
    EXPECT_EQ(plain.all.find('<'), std::string::npos) << plain.all;
    EXPECT_EQ(plain.stop(), 0);
}

// While an exchange crawls (a byte every 250 ms), a command that needs no line is answered at
// once, and the crawling one ends as it would.
TEST_F(ServeTest, AClientIsAnsweredWhileAnExchangeCrawls) {
    Daemon daemon(line, homes);
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    device.crawl(250);
    const auto began = std::chrono::steady_clock::now();
    Started on = cp290_started({"--device", line, "on", "A1"}, homes);
    ::usleep(700'000); // its reply on the line
    const auto asked = std::chrono::steady_clock::now();
    Started states = cp290_started({"--device", line, "states"}, homes);
    const Ran answered = states.finish(5'000);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(answered.code, 0) << answered.err;
    EXPECT_LT(took, std::chrono::milliseconds(1'000));
    EXPECT_EQ(on.finish(30'000), (Ran{0, "", ""}));
    EXPECT_GT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2'500));
    device.crawl(0);
    EXPECT_EQ(daemon.stop(), 0);
}

// A line that is never silent (a byte every 20 ms) holds nothing for ever: each purge, drain and
// listen reads within a budget, so a command ends (done, or failed and saying why), the others
// are answered, and once the noise stops the line serves as before. While a command's exchange
// crawls on that line (its replies a byte every 250 ms), a client's `states` is answered within
// a second all the same: the loop, woken by the line every 20 ms, goes round.
TEST_F(ServeTest, ALineThatNeverFallsSilentStallsNothing) {
    Daemon daemon(line, homes);
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    std::atomic<bool> chatter{true};
    std::thread noise([&] {
        while (chatter) {
            device.inject({0x13});
            ::usleep(20'000);
        }
    });
    device.crawl(250);
    Started crawling = cp290_started({"--device", line, "on", "A1"}, homes);
    ::usleep(700'000); // its exchange on the line
    const auto asked = std::chrono::steady_clock::now();
    const Ran states = cp290_started({"--device", line, "states"}, homes).finish(5'000);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(states.code, 0) << states.err;
    EXPECT_LT(took, std::chrono::milliseconds(1'000));
    // (The noise may end the crawling exchange early, damaged: it says so below.)
    const Ran on = crawling.finish(30'000);
    EXPECT_TRUE(on.code == 0 || (on.code == 1 && !on.err.empty())) << on.code << " " << on.err;
    device.crawl(0);
    // Noise while no command runs is the daemon's to read (a command purges what waits before
    // it sends): a second of it, read in budgets and told as noise.
    ::usleep(1'000'000);
    chatter = false;
    noise.join();
    EXPECT_TRUE(daemon.wait_for("line noise")) << daemon.all;
    EXPECT_EQ(cp290_started({"--device", line, "on", "A2"}, homes).finish(20'000),
              (Ran{0, "", ""}));
    EXPECT_EQ(daemon.stop(), 0);
}

// A daemon killed in the open's upload leaves the interface sending the rest of it; the next
// daemon reads that to the line's silence before its first command, and opens at once.
TEST_F(ServeTest, WhatAKilledDaemonLeftOnTheLineIsNotTakenForAReply) {
    device.crawl(2);
    pid_t first_pid = -1;
    // The rest of the upload goes on slowly (never the 250 ms of silence that ends what is
    // left) until the next daemon is up, however long its start takes on a loaded machine.
    device.act_at(0x05, 1, 100, [this, &first_pid] {
        ::kill(first_pid, SIGKILL);
        device.crawl(40);
    });
    {
        Daemon first(line, homes);
        first_pid = first.pid;
        ASSERT_TRUE(first.wait_for("serving")) << first.seen;
        int status = 0;
        ASSERT_EQ(::waitpid(first.pid, &status, 0), first.pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        first.pid = -1;
    }
    Daemon second(line, homes);
    ASSERT_TRUE(second.wait_for("serving")) << second.all;
    device.crawl(2);
    ASSERT_TRUE(second.wait_for("bytes left on the line dropped")) << second.all;
    ASSERT_TRUE(second.wait_for("line open")) << second.all;
    EXPECT_EQ(second.all.find("line down"), std::string::npos) << second.all;
    device.crawl(0);
    EXPECT_EQ(cp290({"--device", line, "on", "A1"}, homes), (Ran{0, "", ""}));
    EXPECT_EQ(second.stop(), 0);
}

// `cp290 serve` keeps its backups beside its unit states: one at its start, one before a change;
// `cp290 backups` lists the same ones through the daemon and alone.
TEST_F(ServeTest, TheDaemonBacksUpTheTableBeforeAChangeAndBothWaysListTheSame) {
    Daemon daemon(line, homes);
    ASSERT_TRUE(daemon.wait_for("line open")) << daemon.seen;
    ASSERT_TRUE(daemon.wait_for(" taken: 0 events")) << daemon.all; // the first daily one
    // The fresh interface set up (status 1), so that the daemon's table stays known; an empty
    // table's erase is no change: no backup.
    EXPECT_EQ(cp290({"--device", line, "base", "A", "--yes"}, homes).code, 0);
    const Ran set = cp290(
        {"--device", line, "event", "set", "5", "normal", "daily", "07:00", "A1", "on"}, homes);
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(cp290({"--device", line, "event", "clear", "5"}, homes).code, 0);
    ASSERT_TRUE(daemon.wait_for(" taken: 1 events")) << daemon.all;
    const Ran through = cp290({"--device", line, "--json", "backups"}, homes);
    ASSERT_EQ(through.code, 0) << through.err;
    const auto list = nlohmann::json::parse(through.out);
    ASSERT_EQ(list.size(), 2u) << through.out;
    EXPECT_EQ(list[0]["reason"], "clear");
    EXPECT_EQ(list[0]["events"], 1);
    EXPECT_EQ(list[1]["reason"], "daily");
    EXPECT_EQ(list[1]["events"], 0);
    for (const auto& b : list)
        EXPECT_TRUE(fs::exists(homes.root / "state/halvo" / b["name"].get<std::string>())) << b;
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(cp290({"--device", line, "--json", "backups"}, homes), through);
}

} // namespace
} // namespace halvo::test
