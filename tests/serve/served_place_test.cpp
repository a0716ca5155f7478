// A command the daemon runs for a client runs where the client is: its working folder for
// relative paths (the files it reads and writes, named in messages as the client typed them),
// its environment and its time zone. The daemon's own folder and zone differ on purpose, and
// are as they were after each command.
#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/process/tool_process.h"
#include "serve/client_sends.h"
#include "tool/cli/posix_host.h"
#include "tool/client/error.h"
#include "tool/schedule/commands/schedule_commands.h"
#include "tool/serve/commands/serve_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::tool {
namespace {

// Zones by POSIX rules (no zone files needed): the client's five and a half hours ahead of UTC,
// the daemon's three behind.
constexpr const char* CLIENT_ZONE = "IST-5:30";
constexpr const char* DAEMON_ZONE = "XST+3";

// TZ set to `zone`, or unset for none.
void set_zone(const char* zone) {
    if (zone != nullptr)
        ::setenv("TZ", zone, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

struct Ran {
    int code;
    std::string out, err;
    friend bool operator==(const Ran&, const Ran&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Ran& r) {
        return os << r.code << " [" << r.out << "] [" << r.err << "]";
    }
};

class ServedPlace : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "cp290.conf") << "porch = A3\nlocation = 52.37, 4.89\n";
        std::ofstream(dir_ / "week.schedule") << "0 normal daily sunset porch on\n"
                                                 "1 normal daily sunrise+0:30 porch off\n";
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(before_.c_str()), 0);
        if (had_zone_)
            set_zone(zone_before_.c_str());
        else
            set_zone(nullptr);
        std::filesystem::remove_all(dir_);
    }
    static std::vector<CommandList> tables() { return {TOOL_COMMANDS(), SCHEDULE_COMMANDS()}; }

    // cp290 alone, in the client's folder and zone.
    Ran alone(const char* zone, const std::vector<std::string>& args) {
        set_zone(zone);
        EXPECT_EQ(::chdir(dir_.c_str()), 0);
        PosixHost host({});
        std::ostringstream out, err;
        const int code = RUN_CP290(args, tables(), host, out, err);
        EXPECT_EQ(::chdir("/"), 0);
        return {code, out.str(), err.str()};
    }

    // The daemon's executor, in the folder "/" and its own zone, for a client at `place` that
    // read and sent its files, and writes what comes back, as cp290 does.
    Ran served(serve::ClientPlace place, const std::vector<std::string>& args) {
        EXPECT_EQ(::chdir(place.cwd.c_str()), 0);
        PosixHost client({});
        const test::ClientSide side = test::CLIENT_SIDE(args, client, place.cwd);
        EXPECT_EQ(::chdir("/"), 0);
        if (!side.sent) return {side.code, side.out, side.err}; // ended before it asked
        place.files = *side.sent;
        set_zone(DAEMON_ZONE);
        EXPECT_EQ(::chdir("/"), 0);
        PosixHost host({});
        const serve::StateTable states;
        serve::ClientPlace slot;
        const serve::Executor executor = SERVED_EXECUTOR(
            tables(), host, [&]() -> const serve::StateTable& { return states; }, slot);
        slot = std::move(place);
        const serve::LineFor no_line{[](double) -> AuxDevice& {
            throw ToolError(EXIT_DEVICE, "the command needs no line");
        }};
        const serve::Outcome o = executor(args, no_line);
        // The daemon's own folder and zone, untouched.
        EXPECT_EQ(posix::working_folder(), "/");
        EXPECT_STREQ(std::getenv("TZ"), DAEMON_ZONE);
        test::CLIENT_WRITES(o, client);
        return {o.exit, o.out, o.err};
    }

    std::string contents(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                                 ("halvo_served_place_" + std::to_string(getpid()) + "_" +
                                  testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string before_ = posix::working_folder();
    bool had_zone_ = std::getenv("TZ") != nullptr;
    std::string zone_before_ = had_zone_ ? std::getenv("TZ") : "";
};

const std::vector<std::string> CHECK = {"--config",      "cp290.conf", "schedule",  "check",
                                        "week.schedule", "--date",     "2025-06-18"};

TEST_F(ServedPlace, ACheckWithRelativePathsAndTheClientsZoneResolvesAsTheClientAlone) {
    const Ran by_itself = alone(CLIENT_ZONE, CHECK);
    ASSERT_EQ(by_itself.code, 0) << by_itself.err;
    // The zone shows in the sun times: the same file in the daemon's says otherwise.
    ASSERT_NE(by_itself.out, alone(DAEMON_ZONE, CHECK).out);

    serve::Environment env{{"TZ", CLIENT_ZONE}};
    EXPECT_EQ(served({dir_.string(), env}, CHECK), by_itself);
    // A client without TZ is in the system's zone, not in the daemon's TZ.
    env.erase("TZ");
    EXPECT_EQ(served({dir_.string(), env}, CHECK), alone(nullptr, CHECK));
    // A client that sends no environment (an older cp290) has the daemon's.
    EXPECT_EQ(served({dir_.string(), std::nullopt}, CHECK), alone(DAEMON_ZONE, CHECK));
}

// What a command writes lands in the client's folder, and a file that cannot be read or
// written is named as the client typed it, as alone.
TEST_F(ServedPlace, FilesAreTheClientsAndNamedAsTyped) {
    const serve::ClientPlace place{dir_.string(), serve::Environment{{"TZ", CLIENT_ZONE}}};
    const std::vector<std::string> convert = {"--config", "cp290.conf",    "schedule",
                                              "convert",  "week.schedule", "week.csv",
                                              "--date",   "2025-06-18"};
    const Ran by_itself = alone(CLIENT_ZONE, convert);
    ASSERT_EQ(by_itself.code, 0) << by_itself.err;
    const std::string written = contents("week.csv");
    ASSERT_FALSE(written.empty());
    std::filesystem::remove(dir_ / "week.csv");
    EXPECT_EQ(served(place, convert), by_itself);
    EXPECT_EQ(contents("week.csv"), written);
    EXPECT_FALSE(std::filesystem::exists("/week.csv"));
    std::filesystem::create_hard_link(dir_ / "week.schedule", dir_ / "link.schedule");

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--config", "cp290.conf", "schedule", "check", "missing.schedule"},
             {"--config", "cp290.conf", "schedule", "check", "."},
             {"--config", "cp290.conf", "schedule", "convert", "week.schedule", "gone/week.X10"},
             {"--config", "cp290.conf", "--sim", "restore", "gone.X10"},
             {"--config", "missing.conf", "schedule", "check", "week.schedule"},
             // One file both in and out, by one name and by a hard link: told from the client's
             // own look at the files.
             {"--config", "cp290.conf", "schedule", "convert", "week.schedule", "week.schedule"},
             {"--config", "cp290.conf", "schedule", "convert", "week.schedule", "link.schedule"},
         }) {
        const Ran expected = alone(CLIENT_ZONE, args);
        EXPECT_EQ(expected.code, 2) << expected;
        EXPECT_EQ(expected.err.find(dir_.string()), std::string::npos) << expected;
        EXPECT_EQ(served(place, args), expected) << args.back();
    }
    // A pipe would be read from the daemon's side, holding every other client: refused.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.schedule").c_str(), 0600), 0);
    EXPECT_EQ(served(place, {"--config", "cp290.conf", "schedule", "check", "pipe.schedule"}),
              (Ran{2, "", "cp290: cannot read pipe.schedule: it is not a regular file\n"}));
    // Past what a daemon takes with one command the file goes without its bytes, and says so.
    std::ofstream(dir_ / "big.schedule") << std::string(serve::MOST_SENT_BYTES, '#') << "\n";
    EXPECT_EQ(served(place, {"--config", "cp290.conf", "schedule", "check", "big.schedule"}),
              (Ran{2, "",
                   "cp290: cannot read big.schedule: more than the 512 KiB the daemon takes "
                   "with one command\n"}));
}

// The system service's config is the house's: a served command reads it, not the client's
// (in a home the service may not read), as the daemon's own commands do.
TEST_F(ServedPlace, TheSystemServicesConfigIsTheOneACommandReads) {
    std::filesystem::create_directories(dir_ / "etc");
    std::filesystem::copy_file(dir_ / "cp290.conf", dir_ / "etc" / "cp290.conf");
    const std::vector<std::string> check = {"schedule", "check", "week.schedule", "--date",
                                            "2025-06-18"};
    std::vector<std::string> named = check;
    named.insert(named.begin(), {"--config", "etc/cp290.conf"});
    const Ran expected = alone(CLIENT_ZONE, named);
    ASSERT_EQ(expected.code, 0) << expected.err;

    const serve::ClientPlace place{
        dir_.string(), serve::Environment{{"TZ", CLIENT_ZONE}, {"HOME", "/nonexistent"}}};
    ::setenv("CONFIGURATION_DIRECTORY", (dir_ / "etc").c_str(), 1);
    const Ran got = served(place, check);
    ::unsetenv("CONFIGURATION_DIRECTORY");
    EXPECT_EQ(got, expected);
    // A user's daemon: the client's config, here none, so the aliases are unknown.
    EXPECT_EQ(served(place, check).code, 2);
}

// A zone whose name is a FIFO would hold the daemon in the C library's open: it is taken as
// UTC, and the process's own zone is back after each computation.
TEST(ZoneAt, AClientsZoneIsReckonedAloneAndAFifoIsUtc) {
    const std::string fifo = testing::TempDir() + "halvo_zone_fifo_" + std::to_string(getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    set_zone(DAEMON_ZONE);
    const long long summer = 1'750'248'000; // 2025-06-18 12:00 UTC
    struct Case {
        posix::TimeZone zone;
        int offset;
        int hour;
    } cases[] = {
        {{true, CLIENT_ZONE}, 330, 17},
        {{true, DAEMON_ZONE}, -180, 9},
        {{true, "CET-1CEST,M3.5.0,M10.5.0/3"}, 120, 14},
        {{true, ":" + fifo}, 0, 12},
    };
    for (const Case& c : cases) {
        const posix::ZonedTime t = posix::LOCAL_TIME_AT(summer, c.zone);
        EXPECT_EQ(t.utc_offset_minutes, c.offset) << c.zone.tz;
        EXPECT_EQ(t.clock.hour, c.hour) << c.zone.tz;
        EXPECT_STREQ(std::getenv("TZ"), DAEMON_ZONE);
    }
    ::unlink(fifo.c_str());
    set_zone(nullptr);
}

} // namespace
} // namespace halvo::tool
