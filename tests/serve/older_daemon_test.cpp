// A client that sends its place (and asks for progress) to a daemon older than both: the daemon
// refuses the request as a form it does not know, and the client asks again without them.
#include "platform/posix/daemon/unix_socket.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/wire.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace halvo::tool {
namespace {

// The requests an older daemon reads: it knows "run", "device" and "cwd" alone.
void older_daemon(posix::SocketServer& server, int count, std::vector<std::string>& lines) {
    for (int answered = 0; answered < count; ++answered) {
        std::string why;
        int c = -1;
        while ((c = server.accept(posix::own_uid(), why)) < 0) ::usleep(1000);
        std::string line;
        char byte = 0;
        while (::recv(c, &byte, 1, 0) == 1 && byte != '\n') line += byte;
        lines.push_back(line);
        const nlohmann::json j = nlohmann::json::parse(line);
        bool known = true;
        for (const auto& [key, value] : j.items())
            known = known && (key == "run" || key == "device" || key == "cwd");
        const std::string reply =
            known ? serve::encode_outcome({0, "ran\n", ""})
                  : serve::encode_outcome(
                        {EXIT_USAGE, "", "cp290: " + std::string(serve::REQUEST_FORMS) + "\n"});
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    }
}

TEST(OlderDaemon, IsAskedAgainWithoutTheClientsPlaceAndRunsTheCommand) {
    std::string path, error;
    ASSERT_TRUE(posix::daemon_socket_path(path, error, true)) << error;
    posix::SocketServer server;
    ASSERT_TRUE(server.listen(path, error)) << error;
    std::vector<std::string> lines;
    std::thread serving([&] { older_daemon(server, 2, lines); });

    test::FakeHost host;
    host.environment = {{"CP290_DEVICE", "/dev/ttyS9"}, {"TZ", "UTC"}, {"LANG", "C"}};
    host.terminal = true; // progress asked for
    std::ostringstream out, err;
    Tool tool(host, out, err);
    const auto code = ROUTE_TO_DAEMON("on", {"on", "A1"}, tool);
    serving.join();
    ASSERT_EQ(code, 0);
    EXPECT_EQ(out.str(), "ran\n");
    ASSERT_EQ(lines.size(), 2u);
    // First with the variables the tools read (LANG is none of them), then without.
    const nlohmann::json first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["env"], (nlohmann::json{{"CP290_DEVICE", "/dev/ttyS9"}, {"TZ", "UTC"}}));
    EXPECT_EQ(first["progress"], true);
    const nlohmann::json second = nlohmann::json::parse(lines[1]);
    EXPECT_FALSE(second.contains("env"));
    EXPECT_FALSE(second.contains("progress"));
    EXPECT_EQ(second["run"], first["run"]);
    EXPECT_EQ(second["cwd"], first["cwd"]);
}

} // namespace
} // namespace halvo::tool
