// The page as a client on this host meets it: `serve --http` started as the daemon starts it, with
// libmicrohttpd opened as cp290 opens it, answering real HTTP on loopback, its loop turned here
// (a wait on its descriptor, then service()) on the daemon's clock, which the test moves. Who gets
// in (the address's token, `cp290 page`), one address's share of the connections and the
// header's deadline, the login's wait by address, the streams that end with their session, the
// port that is the daemon's alone, and the key file that must be its owner's.
#include "tool/client/error.h"
#include "tool/http/commands/http_serve.h"
#include "tool/http/commands/page_command.h"
#include "tool/serve_extension_rig.h"

#include "platform/posix/http/microhttpd_loader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace halvo::tool {
namespace {

int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

// One client connection, from `from` (127.0.0.1 or 127.0.0.2) to the page's port on 127.0.0.1.
struct Client {
    int fd = -1;
    std::string got;
    bool closed = false; // the server closed it (read gave 0 or failed)

    Client(const char* from, int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &own.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to); // in progress, or made
    }
    ~Client() { ::close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const std::string& bytes) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void read() {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            return;
        }
    }
};

// A response's header line `name: value`'s value, or empty.
std::string header_of(const std::string& response, const std::string& name) {
    const std::size_t at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t from = at + name.size() + 4;
    return response.substr(from, response.find("\r\n", from) - from);
}

class PageServerTest : public ::testing::Test {
  protected:
    ServeExtensionRig rig;
    ServeExtension extension = HTTP_SERVE_EXTENSION(posix::load_microhttpd);
    std::unique_ptr<serve::ServeParticipant> page;
    int port = free_port();
    std::string host = "127.0.0.1:" + std::to_string(port);

    void start(const std::string& password = "") {
        rig.tool.options.sim = true;
        rig.tool.config.http_password = password;
        page = rig.start(extension, "--http " + host);
        ASSERT_NE(page, nullptr);
    }

    // Turns the daemon's loop until `done` or the turns run out, each waiting on the page's
    // descriptor and the clients' sockets for at most 20 ms.
    template <typename Done> bool turn(std::vector<Client*> clients, Done done) {
        for (int i = 0; i < 300; ++i) {
            std::vector<pollfd> fds = {{page->wait_fd(), POLLIN, 0}};
            for (Client* c : clients) fds.push_back({c->fd, POLLIN, 0});
            const int wait = page->wait_ms(rig.clock.ms);
            ::poll(fds.data(), fds.size(), wait < 0 || wait > 20 ? 20 : wait);
            page->service(rig.clock.ms);
            for (Client* c : clients) c->read();
            if (done()) return true;
        }
        return false;
    }
    // One request on a connection of its own, its whole answer (the server closes after it).
    std::string request(const std::string& head, const std::string& body = "",
                        const char* from = "127.0.0.1") {
        Client c(from, port);
        c.send(head + "Host: " + host + "\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_TRUE(turn({&c}, [&c] { return c.closed; })) << head << c.got;
        return c.got;
    }
    std::string page_command() {
        std::ostringstream out, err;
        Tool tool{rig.host, out, err};
        CLI::App app;
        Handler handler = PAGE_COMMANDS().front().define(app);
        EXPECT_EQ(handler(tool), EXIT_DONE);
        std::string url = out.str();
        EXPECT_TRUE(url.ends_with("\n")) << url;
        return url.substr(0, url.size() - 1);
    }
    // The session the page's address opens: its cookie.
    std::string enter() {
        const std::string url = page_command();
        const std::string in = request("GET " + url.substr(url.find('/', 8)) + " HTTP/1.1\r\n");
        EXPECT_TRUE(in.starts_with("HTTP/1.1 200")) << in;
        const std::string set = header_of(in, "Set-Cookie");
        return set.substr(0, set.find(';'));
    }
    std::string page_file() const {
        return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/halvo/cp290.page";
    }
};

TEST_F(PageServerTest, OnLoopbackOnlyTheAddressCp290PagePrintsLetsIn) {
    start();
    const std::string bare = request("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(bare.starts_with("HTTP/1.1 401")) << bare;
    EXPECT_NE(bare.find("cp290 page"), std::string::npos) << bare;
    EXPECT_EQ(header_of(bare, "Set-Cookie"), "");
    // The token is kept for this user alone, and `cp290 page` makes it the address.
    struct stat info {};
    ASSERT_EQ(::stat(page_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string url = page_command();
    ASSERT_TRUE(url.starts_with("http://" + host + "/?token=")) << url;
    EXPECT_EQ(url.size(), ("http://" + host + "/?token=").size() + 64);
    // It trades for a session, and leaves the address bar.
    const std::string in = request("GET " + url.substr(url.find('/', 8)) + " HTTP/1.1\r\n");
    EXPECT_TRUE(in.starts_with("HTTP/1.1 200")) << in;
    EXPECT_NE(in.find("content=\"0;url=/\""), std::string::npos) << in;
    const std::string cookie = header_of(in, "Set-Cookie");
    EXPECT_TRUE(cookie.starts_with("halvo_session=")) << in;
    const std::string shown =
        request("GET / HTTP/1.1\r\nCookie: " + cookie.substr(0, cookie.find(';')) + "\r\n");
    EXPECT_TRUE(shown.starts_with("HTTP/1.1 200")) << shown;
    EXPECT_NE(shown.find("name=\"token\""), std::string::npos);
    // A token one digit off opens nothing.
    std::string wrong = url.substr(url.find('/', 8));
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    EXPECT_TRUE(
        request("GET " + wrong + " HTTP/1.1\r\n", "", "127.0.0.2").starts_with("HTTP/1.1 403"));
    // The daemon gone, so is its address.
    page.reset();
    EXPECT_FALSE(std::filesystem::exists(page_file()));
    std::ostringstream out, err;
    Tool tool{rig.host, out, err};
    CLI::App app;
    try {
        PAGE_COMMANDS().front().define(app)(tool);
        FAIL() << "an address without a daemon";
    } catch (const ToolError& e) {
        EXPECT_EQ(e.code, EXIT_DEVICE);
        EXPECT_NE(std::string(e.what()).find("no page here"), std::string::npos) << e.what();
    }
}

TEST_F(PageServerTest, OneAddressGetsEightConnectionsAndAHeaderTakesAtMostTenSeconds) {
    start();
    // 200 connections from one address, each with a header begun and never finished.
    std::vector<std::unique_ptr<Client>> slow;
    std::vector<Client*> all;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<Client>("127.0.0.1", port));
        all.push_back(slow.back().get());
    }
    for (Client* c : all) c->send("GET / HTTP/1.1\r\nHost: ");
    const auto open_ones = [&all] {
        int n = 0;
        for (Client* c : all) n += c->closed ? 0 : 1;
        return n;
    };
    EXPECT_TRUE(turn(all, [&] { return open_ones() == 8; })) << open_ones();
    // Another address is answered at once.
    EXPECT_TRUE(request("GET / HTTP/1.1\r\n", "", "127.0.0.2").starts_with("HTTP/1.1 401"));
    // A byte now and then keeps none of the eight past the header's deadline.
    rig.clock.ms += 9'999;
    for (Client* c : all)
        if (!c->closed) c->send("1");
    turn(all, [] { return false; });
    EXPECT_EQ(open_ones(), 8);
    rig.clock.ms += 1;
    for (Client* c : all)
        if (!c->closed) c->send("2");
    EXPECT_TRUE(turn(all, [&] { return open_ones() == 0; })) << open_ones();
    for (Client* c : all) EXPECT_EQ(c->got, "");
    // Their share free again, the first address is answered.
    EXPECT_TRUE(request("GET / HTTP/1.1\r\n").starts_with("HTTP/1.1 401"));
}

TEST_F(PageServerTest, AWrongPasswordFromOneAddressDoesNotHoldUpAnother) {
    start("kitchen lamp 42");
    const auto login = [this](const std::string& password, const char* from) {
        const std::string form = request("GET / HTTP/1.1\r\n", "", from);
        const std::size_t at = form.find("name=\"csrf\" value=\"") + 19;
        const std::string csrf = form.substr(at, 64);
        const std::string cookie = header_of(form, "Set-Cookie");
        return request("POST /login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Origin: http://" +
                           host + "\r\nCookie: " + cookie.substr(0, cookie.find(';')) + "\r\n",
                       "csrf=" + csrf + "&password=" + password, from);
    };
    EXPECT_TRUE(login("guess", "127.0.0.2").starts_with("HTTP/1.1 403"));
    EXPECT_TRUE(login("kitchen+lamp+42", "127.0.0.2").starts_with("HTTP/1.1 429"));
    const std::string owner = login("kitchen+lamp+42", "127.0.0.1");
    EXPECT_TRUE(owner.starts_with("HTTP/1.1 303")) << owner;
    EXPECT_TRUE(header_of(owner, "Set-Cookie").starts_with("halvo_session=")) << owner;
}

TEST_F(PageServerTest, AStreamEndsAtLogOutAndWhenItsSessionExpires) {
    start();
    const auto stream_of = [this](const std::string& cookie) {
        auto c = std::make_unique<Client>("127.0.0.1", port);
        c->send("GET /events HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n");
        Client* raw = c.get();
        EXPECT_TRUE(
            turn({raw}, [raw] { return raw->got.find("event: state") != std::string::npos; }));
        return c;
    };
    const std::string cookie = enter();
    const std::unique_ptr<Client> stream = stream_of(cookie);
    const std::string other_cookie = enter();
    const std::unique_ptr<Client> other = stream_of(other_cookie);
    // The page's token, from the page, for the log-out form.
    const std::string shown = request("GET / HTTP/1.1\r\nCookie: " + cookie + "\r\n");
    const std::size_t at = shown.find("name=\"token\" content=\"") + 22;
    const std::string out = request(
        "POST /logout HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nCookie: " +
            cookie + "\r\n",
        "token=" + shown.substr(at, 64));
    EXPECT_TRUE(out.starts_with("HTTP/1.1 303")) << out;
    // The logged-out session's stream ends (the chunked body's last chunk); the other stays.
    Client* s = stream.get();
    EXPECT_TRUE(turn({s, other.get()}, [s] {
        return s->got.ends_with("\r\n0\r\n\r\n") || s->closed;
    })) << s->got;
    EXPECT_FALSE(other->closed);
    EXPECT_FALSE(other->got.ends_with("\r\n0\r\n\r\n"));
    // A week unused, the other session ends, and its stream with it.
    rig.clock.ms += 7LL * 24 * 3'600'000 + 1;
    Client* o = other.get();
    EXPECT_TRUE(turn({o}, [o] { return o->got.ends_with("\r\n0\r\n\r\n") || o->closed; }))
        << o->got;
    EXPECT_TRUE(request("GET /events HTTP/1.1\r\nCookie: " + other_cookie + "\r\n")
                    .starts_with("HTTP/1.1 401"));
}

// Over real HTTP: the daemon's status area tells a states file that cannot be written and a
// refused schedule file, in the page's first state and in /state.
TEST_F(PageServerTest, TheStatesNotSavedAndTheRefusedScheduleReachTheBrowser) {
    rig.daemon.keep_schedule(serve::ScheduleSource{"week.schedule",
                                                   [](std::string& text, std::string&) {
                                                       text = "0 normal Mon-Sun 7:60 A1 on\n";
                                                       return true;
                                                   },
                                                   {},
                                                   std::nullopt});
    rig.daemon.on_save([](const std::string&, std::string& error) {
        error = "Permission denied";
        return false;
    });
    start();
    rig.daemon.start();
    std::string error;
    rig.aux.device().press(*sim::parse_press("press A3 on", error));
    for (int i = 0; i < 5; ++i) rig.daemon.turn(50);
    const std::string cookie = enter();
    const std::string words = "not saved since 2025-12-29T09:20:00Z: Permission denied";
    const std::string page = request("GET / HTTP/1.1\r\nCookie: " + cookie + "\r\n");
    EXPECT_NE(page.find("\"states\":\"" + words + "\""), std::string::npos) << page;
    const std::string state = request("GET /state HTTP/1.1\r\nCookie: " + cookie + "\r\n");
    ASSERT_TRUE(state.starts_with("HTTP/1.1 200")) << state;
    const auto j = nlohmann::json::parse(state.substr(state.find("\r\n\r\n") + 4));
    EXPECT_EQ(j["interface"]["states"], words);
    EXPECT_EQ(j["schedule"]["refused"]["where"], "week.schedule:1:18");
    EXPECT_EQ(j["schedule"]["refused"]["at"], "2025-12-29T09:20:00Z");
}

TEST_F(PageServerTest, ASecondDaemonOnTheSamePortDoesNotStart) {
    start();
    ServeExtensionRig second;
    second.tool.options.sim = true;
    ServeExtension other = HTTP_SERVE_EXTENSION(posix::load_microhttpd);
    try {
        second.start(other, "--http " + host);
        FAIL() << "two daemons on port " << port;
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "--http: cannot listen on 127.0.0.1 port " + std::to_string(port) +
                      ": in use: another program (another daemon?) listens there");
    }
    // The first still answers.
    EXPECT_TRUE(request("GET / HTTP/1.1\r\n").starts_with("HTTP/1.1 401"));
}

TEST(HttpKey, AKeyItsGroupOrOthersCanReadIsRefused) {
    ServeExtensionRig rig;
    int loads = 0;
    ServeExtension extension =
        HTTP_SERVE_EXTENSION([&loads](std::string& error) -> const posix::MicrohttpdFunctions* {
            ++loads;
            error = "not loaded here";
            return nullptr;
        });
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string cert = dir / "page.pem", key = dir / "page.key";
    std::ofstream(cert) << "certificate\n";
    std::ofstream(key) << "key\n";
    rig.tool.options.sim = true;
    rig.tool.config.http_password = "pw";
    rig.tool.config.http_cert = cert;
    rig.tool.config.http_key = key;
    const struct {
        unsigned mode;
        const char* refused; // null: let through (to the library, which is missing here)
    } cases[] = {
        {0644, "its group and others can read it"},
        {0604, "others can read it"},
        {0640, "its group can read it"},
        {0600, nullptr},
        {0400, nullptr},
    };
    for (const auto& c : cases) {
        std::filesystem::permissions(key, static_cast<std::filesystem::perms>(c.mode));
        ServeExtensionRig fresh;
        fresh.tool.options.sim = true;
        fresh.tool.config = rig.tool.config;
        try {
            fresh.start(extension, "--http 127.0.0.1:8290");
            FAIL() << "started";
        } catch (const ToolError& e) {
            const std::string what = e.what();
            if (c.refused != nullptr) {
                EXPECT_EQ(what, "http_key: " + key + " holds a private key but " + c.refused +
                                    "; refused. Make it yours alone: chmod 600 " + key);
            } else {
                EXPECT_NE(what.find("not loaded here"), std::string::npos) << what;
            }
        }
    }
    EXPECT_EQ(loads, 2); // only the keys that are their owner's alone got as far
}

} // namespace
} // namespace halvo::tool
