// The adapter that comes back under another tty name: the daemon was given its stable name (a
// link, as in /dev/serial/by-id, here in the test's own folder to a pseudo-terminal), the link
// is re-pointed while the adapter is out, and the daemon's line opens it again. Clients that
// name the device by the link, or by the tty it leads to now, are still served; one naming the
// old tty is not.
#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/serial/serial_line.h"
#include "serve/sim_clock.h"
#include "support/pty_pair.h"
#include "support/simulated_aux.h"
#include "tool/client/error.h"
#include "tool/serve/clients.h"
#include "tool/serve/commands/serve_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace halvo::test {
namespace {

struct Rig {
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false}};
    SimClock clock{aux};
    serve::Daemon daemon{aux, clock,
                         [](const std::vector<std::string>& argv, const serve::LineFor&) {
                             return serve::Outcome{0, argv.front() + " ran\n", ""};
                         },
                         [](const std::string&) {}};
    serve::ClientPlace place;
    int next_id = 1;

    // What a client naming `device` is answered: the command's output, or "serves D".
    std::string ask(serve::Clients& clients, const std::string& device) {
        const int id = next_id++;
        clients.opened(id, 0);
        clients.received(id, serve::encode_request(serve::RunRequest{{"on"}, device, ""}), 0);
        while (daemon.queued() > 0) daemon.turn(0);
        const std::string line(clients.pending(id));
        clients.sent(id, line.size(), 0);
        clients.finished(0);
        std::string error;
        const auto answer = serve::parse_answer(line.substr(0, line.size() - 1), error);
        if (!answer) return "not understood: " + line;
        return answer->serves.empty() ? answer->outcome.out : "serves " + answer->serves;
    }
};

TEST(DeviceName, ClientsFindTheAdapterThatCameBackUnderAnotherTtyName) {
    const std::filesystem::path by_id =
        std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "by-id";
    std::filesystem::create_directories(by_id);
    const std::string link = (by_id / "usb-FTDI_FT232R_A10-if00-port0").string();
    posix::Pty first;
    posix::Pty second; // made now, so that it cannot take the first's /dev/pts number
    ASSERT_FALSE(first.slave.empty() || second.slave.empty());
    std::filesystem::create_symlink(first.slave, link);

    posix::SerialLine line(link, posix::SerialOptions{50, 100});
    std::string error;
    ASSERT_TRUE(line.open("AUX", error)) << error;
    // The daemon names its device as it found it at the start, and clients resolve their names.
    const std::string start = posix::device_identity(link);
    ASSERT_EQ(start, posix::device_identity(first.slave));

    Rig rig;
    rig.daemon.start();
    serve::Clients clients(rig.daemon, start, rig.place, [](const std::string&) {});
    clients.match_with(tool::SERVES_DEVICE(link, start, [&line] { return line.fd(); }));
    const std::string old_tty = posix::device_identity(first.slave);
    const std::string new_tty = posix::device_identity(second.slave);
    const std::string other = posix::device_identity("/dev/null");

    struct Case {
        const std::string& device;
        bool served;
    };
    const auto expect = [&](const char* when, std::initializer_list<Case> cases) {
        for (const Case& c : cases)
            EXPECT_EQ(rig.ask(clients, c.device), c.served ? "on ran\n" : "serves " + start)
                << when << ": a client naming " << c.device;
    };
    expect("at the start", {{start, true}, {old_tty, true}, {other, false}});

    // Pulled out: the tty hangs up and the stable name goes with it.
    first.hang_up();
    std::filesystem::remove(link);
    try {
        for (int i = 0; i < 4096; ++i) line.write(0xFF);
        ADD_FAILURE() << "the hang-up went unnoticed";
    } catch (const LINK_ERROR&) {
    }
    // Out, the daemon's own name still holds; a client cannot resolve the link and names it.
    expect("while it is out", {{start, true}, {link, true}, {other, false}});

    // Back, as another tty: the link points there and the line opens it again.
    std::filesystem::create_symlink(second.slave, link);
    line.write(0x04);
    EXPECT_EQ(second.receive(1), posix::Bytes{0x04});
    ASSERT_EQ(posix::open_file_identity(line.fd()), new_tty);
    const std::string by_link = posix::device_identity(link); // what a client sends now
    EXPECT_EQ(by_link, new_tty);
    expect("back under another name", {{by_link, true}, {new_tty, true}, {old_tty, false}});
}

} // namespace
} // namespace halvo::test
