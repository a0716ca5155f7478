// Timers (`--for`), pending actions and scenes run by the daemon: through its real socket, on the
// simulated CP-290's virtual time, the bytes the interface received checked at each due time.
#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/files/store_folder.h"
#include "serve/sim_clock.h"
#include "serve/socket_loop.h"
#include "support/scratch_folder.h"
#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"
#include "tool/cli/scene_commands.h"
#include "tool/house/pending_actions.h"
#include "tool/serve/commands/house_jobs.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/commands/serve_loop.h"
#include "tool/serve/keeper/local_time.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace halvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A direct command's frame as the interface receives it: 16 sync bytes, then the command.
Bytes frame(Bytes command) {
    // The sync bytes go in front of the command bytes, so a frame is 16 bytes longer than its
    // command: the six bytes of A3_ON make 22.
    command.insert(command.begin(), 16, 0xFF);
    return command;
}
// In these frames the last byte is the sum of the four before it, cut to eight bits. A3_ON gives
// 0x02 + 0x60 + 0x00 + 0x20 = 0x82; A3_DIM_9 gives 0x95 + 0x60 + 0x00 + 0x20 = 0x115, kept as
// 0x15. A frame added for another unit or level needs its last byte worked out again.
const Bytes A3_ON = frame({0x01, 0x02, 0x60, 0x00, 0x20, 0x82});
const Bytes A3_OFF = frame({0x01, 0x03, 0x60, 0x00, 0x20, 0x83});
const Bytes A4_OFF = frame({0x01, 0x03, 0x60, 0x00, 0x10, 0x73});
const Bytes A3_DIM_4 = frame({0x01, 0x45, 0x60, 0x00, 0x20, 0xC5});
const Bytes A3_DIM_9 = frame({0x01, 0x95, 0x60, 0x00, 0x20, 0x15});
// Both units in one frame: 0x18 is 0x10 (A4) and 0x08 (A5) together, so a step for "hall" is
// expected as one send, not two.
const Bytes A4_5_DIM_9 = frame({0x01, 0x95, 0x60, 0x00, 0x18, 0x0D});

// Compares are made against the whole byte stream, so the order of the parts is checked too, and a
// stray extra byte fails the test.
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Moves the device's (the daemon's) clock from the loop's own thread and keeps, after each of the
// loop's turns, what the interface has received since the daemon's start (read there only).
struct Mover : serve::ServeParticipant {
    sim::SimulatedAux& aux;
    // Offset into aux.written() where the test's own traffic begins. It is set before the loop's
    // thread starts, which is why it needs no lock.
    std::size_t from = 0;
    std::atomic<sim::Millis> asked{0};
    std::atomic<int> turns{0};
    std::mutex lock;
    // Guarded by `lock`: the loop's thread refills it at its turns while the test's thread copies
    // it out.
    Bytes seen;
    std::atomic<std::int64_t> unix_now{0}; // the daemon's clock (SimClock) at the last turn
    std::function<void()> each_turn;       // more to look at there
    explicit Mover(sim::SimulatedAux& a) : aux(a) {}
    // Not atomic itself: on_loop() stores it before raising errand_asked, and service() reads it
    // only after seeing that flag, so the flag hands it from one thread to the other.
    std::function<void()> errand; // once, on the loop's thread
    std::atomic<bool> errand_asked{false};
    // Runs on the loop's thread. The order matters: the errand and the clock's move come first,
    // then the snapshot, and `turns` is raised last, so a thread that saw the count rise finds the
    // results of that turn in place.
    void service(std::int64_t) override {
        if (errand_asked) {
            errand();
            // Lowered only after the errand has returned: on_loop() waits for this, and its
            // callers pass lambdas that refer to their own locals.
            errand_asked = false;
        }
        // The exchange takes the request and clears it in one step, so a move is made once. It
        // also clears it before the clock has moved, so a zero in `asked` alone does not mean that
        // the time has passed.
        if (const sim::Millis ms = asked.exchange(0); ms > 0) aux.let_time_pass(ms);
        {
            const std::lock_guard held(lock);
            seen.assign(aux.written().begin() + static_cast<long>(from), aux.written().end());
            // Called with `lock` held, so what it writes can be read under the same lock. It must
            // not take the lock itself, since std::mutex is not recursive.
            if (each_turn) each_turn();
        }
        // The base must agree with SimClock's, as the tests build expected due times from it. The
        // division drops part seconds: at 1'500 ms the value is the base plus 1.
        unix_now = 1'767'000'000 + aux.now() / 1000;
        ++turns;
    }
    // Moves the virtual clock by `ms` in one jump. The three further turns let the move finish and
    // give what came due in it the time to be sent before the test looks.
    void let_pass(sim::Millis ms) {
        asked = ms;
        while (asked != 0) std::this_thread::yield();
        go_round(3);
    }
    // For changes to the simulated device, which the loop's thread is using: the work is done
    // there, between its other work, and the caller goes on only when it is finished.
    void on_loop(std::function<void()> f) {
        errand = std::move(f);
        errand_asked = true;
        while (errand_asked) std::this_thread::yield();
    }
    // Waits for `n` more ends of service(). The first may belong to a turn already under way, so a
    // caller that needs a whole new turn must ask for at least two. The loop must be running, as
    // nothing else raises the count.
    void go_round(int n) {
        const int at = turns;
        while (turns < at + n) std::this_thread::yield();
    }
    Bytes received() {
        go_round(3); // what a command queued at the last turn sent
        const std::lock_guard held(lock);
        return seen;
    }
    std::int64_t now() {
        go_round(1);
        return unix_now;
    }
};

// The names and scenes are picked for the cases below: "hall" is two units in one step, "evening"
// mixes names and plain units, "blink" switches the same unit three times, and "night" has no wait
// at all.
constexpr const char* CONFIG = "porch = A3\n"
                               "hall = A4,5\n"
                               "scene.evening = porch on; wait 30s; hall dim 9; wait 5m; A4 off\n"
                               "scene.blink = A3 on; wait 1m; A3 off; wait 1m; A3 on\n"
                               "scene.night = A3 off\n";

// The daemon with its timers and scenes, its loop in a thread of its own on a real socket; the
// config file (with the scenes) in its own scratch folder, as are the state folder and socket.
struct HouseLoop {
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false}};
    SimClock clock{aux};
    tool::test::FakeHost host;
    // Declared ahead of `store` and `path`, which are built from it; members are initialised in
    // the order of their declaration.
    std::string folder = SCRATCH_FOLDER("halvo-house");
    posix::FolderStore store{folder};
    std::unique_ptr<serve::Daemon> daemon;
    std::unique_ptr<tool::HouseJobs> jobs;
    posix::SocketServer server;
    std::string path = folder + "/cp290.sock";
    Mover mover{aux};
    serve::LoopSetup setup;
    std::atomic<bool> stop{false};
    std::mutex log_lock;
    std::vector<std::string> log;
    std::thread loop;
    // Written by the Mover's each_turn under mover.lock, so it is read under that lock as well,
    // through running().
    std::vector<std::string> scenes; // the daemon's scenes_running() at the last turn

    // `before` runs once the daemon's clock is known and before anything starts (a pending file
    // left by an earlier daemon).
    explicit HouseLoop(const std::function<void(HouseLoop&)>& before = {}) {
        host.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
        host.environment["XDG_CONFIG_HOME"] = folder;
        std::filesystem::create_directories(folder + "/halvo");
        std::ofstream(folder + "/halvo/cp290.conf") << CONFIG;
        // Takes the lock because lines come from the loop's thread while the test's thread
        // searches the log.
        const auto to_log = [this](const std::string& l) {
            const std::lock_guard held(log_lock);
            log.push_back(l);
        };
        // The lambdas look the daemon up when they are called, not now: `daemon` is still empty
        // while the executor that goes into it is being made.
        daemon = std::make_unique<serve::Daemon>(
            aux, clock,
            tool::SERVED_EXECUTOR(
                {tool::TOOL_COMMANDS(), tool::SCENE_COMMANDS(), tool::DAEMON_COMMANDS()}, host,
                [this]() -> const serve::StateTable& { return daemon->states(); }, setup.place,
                [this] { return daemon.get(); }, &setup.progress),
            to_log);
        jobs =
            std::make_unique<tool::HouseJobs>(*daemon, store, house::PENDING_FILE_NAME(), to_log);
        // The daemon and its clock exist here, but the socket does not listen and nothing has
        // started, so a pending file written now is found as if left from an earlier run.
        if (before) before(*this);
        std::string error;
        EXPECT_TRUE(server.listen(path, error)) << error;
        SOCKET_LOOP_SETUP(setup, *daemon, clock, server, stop, to_log);
        setup.participants = {&mover, jobs.get()};
        mover.each_turn = [this] { scenes = daemon->scenes_running(); };
        daemon->start();
        // Must come after start() and before the thread: what the start itself sends is then left
        // out of received(), and no other thread reads `from` yet.
        mover.from = aux.written().size(); // the open's status and upload
        // Last of all, since from here on the daemon, the device and the participants belong to
        // this thread; the test reaches them through the socket, the Mover or the locked log.
        loop = std::thread([this] { serve::SERVE_LOOP(setup); });
    }
    // The join has to come before any member goes, as the loop's thread uses nearly all of them.
    ~HouseLoop() { finish(); }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call after a test's own does nothing.
    void finish() {
        stop = true;
        if (loop.joinable()) loop.join();
    }

    // A client's command through the socket; `progress` collects its progress lines (asked for
    // when given).
    serve::Outcome run(const std::vector<std::string>& argv,
                       std::vector<std::string>* progress = nullptr) const {
        // Uses nothing of the object but `path`, so that a second thread can follow a scene
        // through it while the test's thread sends other commands.
        std::string reply, error;
        bool none = false;
        const serve::RunRequest request{argv, "", "", progress != nullptr};
        std::optional<serve::Answer> answer;
        const bool answered =
            posix::call_daemon(path, serve::encode_request(request), reply, 60'000, none, error,
                               [&](const std::string& line) {
                                   // Called for a line of the reply: false asks for the next one,
                                   // true ends the call. A progress line is therefore collected
                                   // and read past, and `answer` ends up holding the final
                                   // outcome.
                                   answer = serve::parse_answer(line, error);
                                   if (answer && answer->progress) {
                                       if (progress != nullptr && !answer->progress->empty())
                                           progress->push_back(*answer->progress);
                                       return false;
                                   }
                                   return true;
                               });
        EXPECT_TRUE(answered) << error;
        EXPECT_TRUE(answer) << error << ": " << reply;
        // Without an answer the exit is -1, which no test here expects, so the caller's own check
        // fails too instead of reading an empty optional.
        return answer ? answer->outcome : serve::Outcome{-1, "", error};
    }
    // A client's connection that asks and reads nothing: it leaves when the test closes it.
    int ask(const std::vector<std::string>& argv) const {
        // The caller owns the descriptor returned and has to close it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the address was zeroed above, so the
        // path stays ended by a zero.
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string line = serve::encode_request(serve::RunRequest{argv, "", "", false});
        // MSG_NOSIGNAL turns a connection closed by the other end into a failed send; the default
        // would be a SIGPIPE that ends the whole test program.
        EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
        return fd;
    }
    // The pending file as it stands on the disk, or an empty text when it cannot be opened.
    std::string file() const {
        std::ifstream in(folder + "/" + house::PENDING_FILE_NAME());
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The whole line has to be equal; use logged_with() when part of it, such as a time or an
    // error's text, is not known beforehand.
    bool logged(const std::string& line) {
        const std::lock_guard held(log_lock);
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // A line of the log that holds each of `parts`.
    bool logged_with(std::initializer_list<std::string> parts) {
        const std::lock_guard held(log_lock);
        return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return std::all_of(parts.begin(), parts.end(), [&](const std::string& p) {
                return line.find(p) != std::string::npos;
            });
        });
    }
    std::string iso(std::int64_t at) { return serve::LOCAL_TIME_TEXT(clock, at); }
    std::vector<std::string> running() {
        mover.go_round(1);
        const std::lock_guard held(mover.lock);
        return scenes;
    }
};

TEST(Timers, AnOnForTwentyMinutesSendsTheOffAtItsDueSecondAndIsListedUntilThen) {
    HouseLoop house;
    const serve::Outcome on = house.run({"on", "porch", "--for", "20m"});
    ASSERT_EQ(on.exit, 0) << on.err;
    // The reply is back and no time has been let pass since, so the due second can be worked out
    // from the clock as it stands.
    const std::int64_t due = house.mover.now() + 20 * 60; // from the send's end
    EXPECT_EQ(on.out, "timer t1: A3 off in 20 min, at " + house.iso(due) + "\n");
    EXPECT_EQ(house.mover.received(), A3_ON);

    const serve::Outcome listed = house.run({"--json", "pending"});
    ASSERT_EQ(listed.exit, 0) << listed.err;
    // Compared as parsed JSON, so the order of the keys and the spacing of the output do not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(listed.out),
              nlohmann::json::parse(R"([{"id": "t1", "unit": "A3", "action": "off", "due": ")" +
                                    house.iso(due) + R"(", "by": "timer"}])"));
    EXPECT_EQ(house.run({"pending"}).out, "t1 A3 off at " + house.iso(due) + " (timer)\n");
    EXPECT_NE(house.file().find("\"unit\": \"A3\""), std::string::npos) << house.file();

    // 20 min are 1'200'000 ms; this stops at 1'198'500, where the off must not have gone yet. The
    // 1'500 ms that follow reach the due time.
    house.mover.let_pass(20 * 60 * 1000 - 1500); // the second before
    EXPECT_EQ(house.mover.received(), A3_ON);
    house.mover.let_pass(1500);
    EXPECT_EQ(house.mover.received(), joined({A3_ON, A3_OFF}));
    EXPECT_EQ(house.run({"--json", "pending"}).out, "[]\n");
    EXPECT_TRUE(house.logged("timer t1: A3 off"));
    // An end that was sent must leave the file too, or the next daemon to start would find it
    // there and handle it again.
    EXPECT_EQ(house.file().find("A3"), std::string::npos) << house.file();
}

TEST(Timers, ADimForGoesBackToTheStateBefore) {
    HouseLoop house;
    ASSERT_EQ(house.run({"dim", "A3", "4"}).exit, 0);
    ASSERT_EQ(house.run({"off", "A4"}).exit, 0);
    // A3 dimmed to a known level, A4 off, A5 never reported.
    const serve::Outcome a3 = house.run({"dim", "A3", "9", "--for", "1m"});
    ASSERT_EQ(a3.exit, 0) << a3.err;
    // Only the first 29 characters, up to the comma, are compared; the due time follows them.
    EXPECT_EQ(a3.out.substr(0, 29), "timer t1: A3 dim 4 in 1 min, ") << a3.out;
    ASSERT_EQ(house.run({"dim", "A4", "9", "--for", "2m"}).exit, 0);
    ASSERT_EQ(house.run({"dim", "A5", "9", "--for", "3m"}).exit, 0);
    // The ends are due at 1, 2 and 3 min, so one falls due in each step and their order on the
    // line is certain.
    for (int minute = 0; minute < 3; ++minute) house.mover.let_pass(60 * 1000);
    const Bytes a4_dim_9 = frame({0x01, 0x95, 0x60, 0x00, 0x10, 0x05});
    const Bytes a5_dim_9 = frame({0x01, 0x95, 0x60, 0x00, 0x08, 0xFD});
    // A5 has no earlier state to go back to, so its end is expected to be a plain on rather than a
    // dim or an off.
    const Bytes a5_on = frame({0x01, 0x02, 0x60, 0x00, 0x08, 0x6A});
    EXPECT_EQ(house.mover.received(),
              joined({A3_DIM_4, A4_OFF, A3_DIM_9, a4_dim_9, a5_dim_9, A3_DIM_4, A4_OFF, a5_on}));
}

TEST(Timers, ANewerCommandForTheUnitOrACancelEndsTheTimerAndNothingIsSentLater) {
    HouseLoop house;
    ASSERT_EQ(house.run({"on", "A3", "--for", "5m"}).exit, 0);
    ASSERT_EQ(house.run({"on", "A4", "--for", "5m"}).exit, 0);
    ASSERT_EQ(house.run({"off", "A3"}).exit, 0); // the newer command for A3
    EXPECT_TRUE(house.logged("timer t1: A3 off cancelled, a newer command for the unit came"));
    const serve::Outcome cancelled = house.run({"cancel", "t2"});
    EXPECT_EQ(cancelled.exit, 0) << cancelled.err;
    EXPECT_EQ(cancelled.out, "t2 cancelled\n");
    // The id went with the first cancel; a second one is an error with exit 1, not a silent
    // success.
    const serve::Outcome unknown = house.run({"cancel", "t2"});
    EXPECT_EQ(unknown.exit, 1);
    EXPECT_EQ(unknown.err, "cp290: nothing pending has the id 't2' (cp290 pending lists them)\n");
    const Bytes before = house.mover.received();
    // Twice the 5 min of both timers, so an end that had survived would have shown up by now.
    house.mover.let_pass(10 * 60 * 1000);
    EXPECT_EQ(house.mover.received(), before);
    EXPECT_EQ(house.run({"pending"}).out, "");
}

TEST(Timers, AnEndThatFindsTheLineDownIsTriedAgainAMinuteOnUntilItIsTenMinutesLate) {
    HouseLoop house;
    const auto line = [&house](bool down) {
        // The fault is set on the loop's thread, which is the one that uses the device.
        house.mover.on_loop([&house, down] { house.aux.device().faults().hung_up = down; });
    };
    ASSERT_EQ(house.run({"on", "A3", "--for", "1m"}).exit, 0);
    line(true);
    // One second past the due time: the end has been tried and has failed, yet it has to stay in
    // the list under the same id.
    house.mover.let_pass(61 * 1000);
    EXPECT_TRUE(house.logged_with({"timer t1: A3 off not sent (", "); tried again at "}));
    EXPECT_EQ(house.run({"pending"}).out.substr(0, 10), "t1 A3 off ");
    line(false);
    house.mover.let_pass(60 * 1000);
    const Bytes sent = house.mover.received();
    ASSERT_GE(sent.size(), A3_OFF.size());
    // Only the tail is compared, so bytes written around the failed try do not matter. The size
    // check before it keeps the iterator arithmetic inside the buffer.
    EXPECT_EQ(Bytes(sent.end() - static_cast<long>(A3_OFF.size()), sent.end()), A3_OFF);
    EXPECT_EQ(house.run({"pending"}).out, "");

    ASSERT_EQ(house.run({"on", "A4", "--for", "1m"}).exit, 0);
    line(true);
    // The off is due after the first of these eleven minutes and the last is 10 min past that. The
    // log text expected is "9 min", so the end is given up at a try before the ten-minute mark.
    // The timer is t2: ids count on after t1 has ended.
    for (int minute = 0; minute < 11; ++minute) house.mover.let_pass(60 * 1000);
    EXPECT_TRUE(house.logged_with({"timer t2: A4 off not sent (", "); dropped, 9 min"}));
    line(false);
    EXPECT_EQ(house.run({"pending"}).out, "");
}

TEST(Timers, WithoutADaemonAForIsRefusedWithNothingSent) {
    tool::test::ToolOnSim alone;
    const auto run = alone.run({"on", "A3", "--for", "20m"});
    EXPECT_EQ(run.code, 1); // as states and pending without a daemon
    EXPECT_EQ(run.err, "cp290: --for needs the daemon: a timer is kept and its end sent by 'cp290 "
                       "serve', and none serves the device; nothing sent\n");
    EXPECT_TRUE(alone.aux.written().empty());
    // In turn: a zero length, a number without its unit, a length over the limit and a negative
    // one. These are errors of usage, exit 2, unlike the missing daemon's exit 1.
    for (const char* bad : {"0s", "20", "25h", "-5m"}) {
        const auto refused = alone.run({"on", "A3", "--for", bad});
        EXPECT_EQ(refused.code, 2) << bad;
        EXPECT_NE(refused.err.find("--for " + std::string(bad) + ": expected"), std::string::npos)
            << refused.err;
    }
    EXPECT_NE(alone.run({"off", "A3", "--for", "1m"}).code, 0); // an off has no end
    EXPECT_TRUE(alone.aux.written().empty());
}

// A list left by a daemon that stopped: what came due meanwhile runs at the start when it is
// less than 10 min late, else is dropped; both logged; what is still to come stays.
TEST(PendingAtStart, OneALittleLateRunsOneMuchLateIsDroppedALaterOneWaits) {
    // Declared before `house`, because the lambda fills it while the constructor is still running.
    std::int64_t now = 0;
    HouseLoop house([&](HouseLoop& h) {
        now = h.clock.unix_seconds();
        std::string error;
        ASSERT_TRUE(
            h.store.replace(house::PENDING_FILE_NAME(),
                            house::PENDING_FILE_TEXT(
                                {{"t1", A, 3, {FUNCTION_OFF, 0}, now - 25 * 60, house::By::TIMER},
                                 {"t2", A, 4, {FUNCTION_OFF, 0}, now - 185, house::By::TIMER},
                                 {"t3", A, 3, {FUNCTION_OFF, 0}, now + 60, house::By::TIMER}}),
                            error))
            << error;
    });
    // t1 is 1'500 s late, over the 600 s allowed, and is dropped; t2 is 185 s late, 3 min 5 s, and
    // is sent. t1 and t3 are both for A3, so this also shows that dropping the one leaves the
    // other in place.
    EXPECT_EQ(house.mover.received(), A4_OFF);
    EXPECT_TRUE(house.logged("pending A3 off (timer t1) was due at " + house.iso(now - 25 * 60) +
                             ": dropped, 25 min late"));
    EXPECT_TRUE(house.logged("pending A4 off (timer t2) was due at " + house.iso(now - 185) +
                             ": run now, 3 min 5 s late"));
    EXPECT_EQ(house.run({"pending"}).out, "t3 A3 off at " + house.iso(now + 60) + " (timer)\n");
    house.mover.let_pass(61 * 1000);
    EXPECT_EQ(house.mover.received(), joined({A4_OFF, A3_OFF}));
}

TEST(Scenes, TheDaemonRunsASceneItsClientReturnsAtOnceAndACancelStopsIt) {
    HouseLoop house;
    const serve::Outcome started = house.run({"scene", "evening"});
    ASSERT_EQ(started.exit, 0) << started.err;
    // The waits count as steps: on, wait, dim, wait and off make 5, and 30 s with 5 min make 5 min
    // 30 s.
    EXPECT_EQ(started.out, "scene evening started: 5 steps, 5 min 30 s (cp290 scene --cancel "
                           "evening stops it)\n");
    EXPECT_EQ(house.mover.received(), A3_ON);
    EXPECT_EQ(house.running(), std::vector<std::string>{"evening"});
    const std::int64_t start = house.mover.now();
    // The list goes by unit, so the one step "hall dim 9" shows as two lines although it is sent
    // as one frame. Waits are not listed; they only move the due times, to 30 s and then 30 + 300
    // = 330 s after the start.
    EXPECT_EQ(house.run({"pending"}).out,
              "scene:evening A4 dim 9 at " + house.iso(start + 30) +
                  " (scene)\nscene:evening A5 dim 9 at " + house.iso(start + 30) +
                  " (scene)\nscene:evening A4 off at " + house.iso(start + 330) + " (scene)\n");
    house.mover.let_pass(30 * 1000);
    EXPECT_EQ(house.mover.received(), joined({A3_ON, A4_5_DIM_9}));

    // In capitals on purpose: the scene is found whatever the case of its name.
    const serve::Outcome cancel = house.run({"scene", "--cancel", "EVENING"});
    EXPECT_EQ(cancel.exit, 0) << cancel.err;
    EXPECT_EQ(house.running(), std::vector<std::string>{});
    // Longer than the 5 min wait that was left, so the A4 off would have been sent if the cancel
    // had missed it.
    house.mover.let_pass(10 * 60 * 1000);
    EXPECT_EQ(house.mover.received(), joined({A3_ON, A4_5_DIM_9}));
    const serve::Outcome again = house.run({"scene", "--cancel", "evening"});
    EXPECT_EQ(again.exit, 1);
    EXPECT_EQ(again.err, "cp290: scene 'evening' is not running\n");
}

TEST(Scenes, WaitFollowsEachStepAsItGoesAndTheDaemonsOwnStepsCancelNoneOfItsOwn) {
    HouseLoop house;
    // Filled by the following thread and read only after followed.get(), which is what makes the
    // read free of a race.
    std::vector<std::string> progress;
    // The command returns only when the scene has ended, and the scene needs the clock moved, so
    // it has to run beside the test's thread.
    auto followed = std::async(std::launch::async, [&] {
        return house.run({"scene", "blink", "--wait"}, &progress);
    });
    // The scene's own A3 off at 1 min leaves its A3 on at 2 min in place.
    while (house.running().empty()) std::this_thread::yield();
    // Two moves of a minute, not one of two, so that each wait ends in its own move and the A3 off
    // goes out before the second begins.
    house.mover.let_pass(60 * 1000);
    house.mover.let_pass(60 * 1000);
    const serve::Outcome out = followed.get();
    ASSERT_EQ(out.exit, 0) << out.err;
    EXPECT_EQ(out.out, "scene blink started: 5 steps, 2 min (cp290 scene --cancel blink stops "
                       "it)\nblink: A3 on\nblink: wait 1 min\nblink: A3 off\nblink: wait 1 min\n"
                       "blink: A3 on\n");
    EXPECT_EQ(progress,
              (std::vector<std::string>{"blink: A3 on", "blink: wait 1 min", "blink: A3 off",
                                        "blink: wait 1 min", "blink: A3 on"}));
    EXPECT_EQ(house.mover.received(), joined({A3_ON, A3_OFF, A3_ON}));
}

TEST(Scenes, AFollowerThatLeavesIsDroppedTheSceneGoesOnAndOneWithoutWaitsEndsAtOnce) {
    HouseLoop house;
    const int follower = house.ask({"scene", "blink", "--wait"});
    while (house.running().empty()) std::this_thread::yield();
    ::close(follower); // gone while its command waits for the scene
    // The follower is gone from here on, but the scene still has both its waits ahead; the off and
    // the second on show that it runs without anyone listening.
    house.mover.let_pass(60 * 1000);
    house.mover.let_pass(60 * 1000);
    EXPECT_EQ(house.mover.received(), joined({A3_ON, A3_OFF, A3_ON}));
    // With no wait in the scene the command is answered without the clock being moved, and the
    // text says "done" where the longer scenes say "started".
    const serve::Outcome night = house.run({"scene", "night", "--wait"});
    EXPECT_EQ(night.exit, 0) << night.err;
    EXPECT_EQ(night.out, "scene night done: 1 step sent\nnight: A3 off\n");
    EXPECT_EQ(house.mover.received(), joined({A3_ON, A3_OFF, A3_ON, A3_OFF}));
}

TEST(Scenes, AFollowedSceneCancelledOrCutByTheStopEndsItsWaitWithWhatWasDone) {
    {
        HouseLoop house;
        auto followed = std::async(std::launch::async, [&] {
            return house.run({"scene", "blink", "--wait"});
        });
        while (house.running().empty()) std::this_thread::yield();
        // Here the scene is ended by its id from the pending list, through the general cancel and
        // not through scene --cancel.
        EXPECT_EQ(house.run({"cancel", "scene:blink"}).exit, 0);
        const serve::Outcome out = followed.get();
        EXPECT_EQ(out.exit, 1);
        // Two steps, although only A3 on was sent: the clock has not moved, so the scene stands in
        // its first wait, and a wait that was begun counts.
        EXPECT_EQ(out.err, "cp290: scene 'blink' cancelled after 2 of 5 steps\n");
    }
    HouseLoop house;
    auto followed = std::async(std::launch::async, [&] {
        return house.run({"scene", "blink", "--wait"});
    });
    while (house.running().empty()) std::this_thread::yield();
    // Only asks for the stop and does not join yet; the loop still has to answer the follower on
    // its way out.
    house.stop = true;
    const serve::Outcome out = followed.get();
    EXPECT_EQ(out.exit, 1);
    EXPECT_EQ(out.err, "cp290: the daemon is stopping: scene 'blink' stopped after 2 of 5 steps; "
                       "its steps left are kept and run when it starts again\n");
    // Joined before the file is read, so that the loop's thread can no longer be writing it.
    // Unlike after a cancel, the steps left must still be there.
    house.finish();
    EXPECT_NE(house.file().find("scene:blink"), std::string::npos) << house.file();
}

} // namespace
} // namespace halvo::test
