// The daemon's word to systemd, spoken without libsystemd: each notification one datagram of
// exactly the fields given, to the socket $NOTIFY_SOCKET names (a path in the test's own
// runtime folder, or an abstract name), never waiting; and the watchdog's interval read as
// sd_watchdog_enabled reads it.
#include "platform/posix/daemon/service_manager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvo {
namespace {

using posix::ServiceManager;

// The service manager's side: a datagram socket bound to `name` ('@' for an abstract one).
class Manager {
  public:
    explicit Manager(const std::string& name)
        : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        socklen_t length = offsetof(sockaddr_un, sun_path) + name.size();
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        else
            ++length;
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~Manager() { ::close(fd_); }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    bool bound() const { return bound_; }
    // The next datagram waiting, whole; "(none)" when none waits (a datagram sent is queued
    // before sendto returns, so nothing is waited for).
    std::string next() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) return "(none)";
        return std::string(buffer, static_cast<std::size_t>(n));
    }

  private:
    int fd_;
    bool bound_ = false;
};

std::string runtime_path(const char* name) {
    return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name;
}

TEST(ServiceManagerTest, EachNotificationIsOneDatagramOfExactlyItsFields) {
    const std::string path = runtime_path("notify");
    const std::string abstract = "@halvo-notify-test-" + std::to_string(::getpid());
    for (const std::string& name : {path, abstract}) {
        SCOPED_TRACE(name);
        Manager manager(name);
        ASSERT_TRUE(manager.bound()) << std::strerror(errno);
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
        ASSERT_TRUE(ServiceManager::present());
        EXPECT_TRUE(ServiceManager::notify("READY=1\nSTATUS=/dev/ttyS0 open, 2 timer events\n"));
        EXPECT_TRUE(ServiceManager::notify("WATCHDOG=1"));
        std::string error;
        EXPECT_TRUE(ServiceManager::notify_to(name, "STOPPING=1\nSTATUS=stopping", error)) << error;
        EXPECT_EQ(manager.next(), "READY=1\nSTATUS=/dev/ttyS0 open, 2 timer events\n");
        EXPECT_EQ(manager.next(), "WATCHDOG=1");
        EXPECT_EQ(manager.next(), "STOPPING=1\nSTATUS=stopping");
        EXPECT_EQ(manager.next(), "(none)");
    }
}

TEST(ServiceManagerTest, WithoutAManagerOrWithASocketItCannotUseNothingGoes) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(ServiceManager::present());
    EXPECT_FALSE(ServiceManager::notify("READY=1"));
    ::setenv("NOTIFY_SOCKET", "", 1);
    EXPECT_FALSE(ServiceManager::present());
    EXPECT_FALSE(ServiceManager::notify("READY=1"));

    const struct {
        std::string socket;
        const char* error;
    } refused[] = {
        {"", "neither a path nor an abstract name"},
        {"run/notify", "neither a path nor an abstract name"},
        {"vsock:2:1234", "neither a path nor an abstract name"},
        {"/" + std::string(107, 'x'), "too long"}, // 108 bytes and its NUL
        {"@" + std::string(108, 'x'), "too long"},
        {runtime_path("nobody-listens"), "cannot notify the service manager at "},
    };
    for (const auto& r : refused) {
        std::string error;
        EXPECT_FALSE(ServiceManager::notify_to(r.socket, "READY=1", error)) << r.socket;
        EXPECT_NE(error.find(r.error), std::string::npos) << r.socket << ": " << error;
        EXPECT_NE(error.find(r.socket), std::string::npos) << error; // the socket is named
    }
    // The longest names that fit still go.
    for (const std::string& longest :
         {runtime_path("") + std::string(107 - runtime_path("").size(), 'n'),
          "@" + std::string(107, 'a')}) {
        Manager manager(longest);
        ASSERT_TRUE(manager.bound()) << longest;
        std::string error;
        EXPECT_TRUE(ServiceManager::notify_to(longest, "READY=1", error)) << error;
        EXPECT_EQ(manager.next(), "READY=1");
    }
}

TEST(ServiceManagerTest, AManagerThatDoesNotReadNeverHoldsTheDaemon) {
    const std::string name = runtime_path("notify");
    Manager manager(name);
    ASSERT_TRUE(manager.bound());
    std::string error;
    int sent = 0;
    // The socket's queue fills (a few hundred datagrams at most); then a notification fails at
    // once instead of waiting for room.
    while (sent < 100'000 && ServiceManager::notify_to(name, "WATCHDOG=1", error)) ++sent;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 100'000);
    EXPECT_NE(error.find("cannot notify the service manager at " + name), std::string::npos)
        << error;
    EXPECT_EQ(manager.next(), "WATCHDOG=1");
}

TEST(ServiceManagerTest, TheWatchdogIntervalIsReadAsSdWatchdogEnabledReadsIt) {
    const long own = 4242;
    const struct {
        const char* usec;
        const char* pid;
        std::int64_t ms;
    } cases[] = {
        {nullptr, nullptr, 0},
        {"30000000", nullptr, 30'000},
        {"30000000", "4242", 30'000},
        {"30000000", "4243", 0}, // another process's (a child's environment)
        {"30000000", "0", 0},
        {"30000000", "-4242", 0},
        {"30000000", "42x", 0},
        {"30000000", "", 0},
        {"0", nullptr, 0},
        {"18446744073709551615", nullptr, 0}, // infinity
        {"18446744073709551616", nullptr, 0}, // beyond 64 bits
        {"", nullptr, 0},
        {"-30000000", nullptr, 0},
        {"+30000000", nullptr, 0},
        {" 30000000", nullptr, 0},
        {"30s", nullptr, 0},
        {"1500", nullptr, 1},
        {"999", nullptr, 1}, // under a ms: still a watchdog
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceManager::watchdog_ms_of(c.usec, c.pid, own), c.ms)
            << (c.usec ? c.usec : "(unset)") << " " << (c.pid ? c.pid : "(unset)");

    // From the environment, for this process.
    ::setenv("WATCHDOG_USEC", "20000000", 1);
    EXPECT_EQ(ServiceManager::watchdog_ms(), 20'000);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    EXPECT_EQ(ServiceManager::watchdog_ms(), 20'000);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid() + 1).c_str(), 1);
    EXPECT_EQ(ServiceManager::watchdog_ms(), 0);
}

} // namespace
} // namespace halvo
