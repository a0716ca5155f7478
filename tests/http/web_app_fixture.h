// The page's request handling without a server, for the suites that hold it: the daemon runs on
// the in-process simulated CP-290 with a command runner that keeps what it was given, its clock
// is moved by hand, and the page's random numbers count up.
#pragma once

#include "support/simulated_aux.h"
#include "tool/http/web_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace halvo::web {

struct ManualClock : serve::Clock {
    std::int64_t ms = 0;
    std::int64_t monotonic_ms() override { return ms; }
    std::int64_t unix_seconds() override { return 1'767'000'000 + ms / 1000; }
};

inline tool::Config house() {
    return tool::PARSE_CONFIG("porch = A3 lamp\nfan = B2 appliance\nupstairs = C1-4\n", "cp.conf");
}

class WebAppTest : public ::testing::Test {
  protected:
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false}};
    ManualClock clock;
    std::vector<std::vector<std::string>> ran;
    bool needs_line = false; // the commands ask for the line (and so wait their turn)
    serve::Daemon daemon{aux, clock,
                         [this](const std::vector<std::string>& argv, const serve::LineFor& line) {
                             if (needs_line) (void)line(0);
                             ran.push_back(argv);
                             return serve::Outcome{0, "", ""};
                         },
                         [](const std::string&) {}};
    tool::Config config = house();
    std::mt19937 generator{290}; // the same bytes every run, none repeating soon
    std::unique_ptr<WebApp> app;

    // The loopback page's secret, as the daemon made it at its start.
    static constexpr const char* PAGE_TOKEN =
        "5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2";

    void open(WebOptions options = {}) {
        if (options.hosts.empty()) options.hosts = {"127.0.0.1:8290", "localhost:8290"};
        if (options.password.empty() && options.page_token.empty()) options.page_token = PAGE_TOKEN;
        options.global_options = {"--device", "/dev/ttyUSB0"};
        app = std::make_unique<WebApp>(
            options, daemon, config,
            [this](std::uint8_t* bytes, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i)
                    bytes[i] = static_cast<std::uint8_t>(generator());
            },
            [] { return 0.0; });
        daemon.start();
        app->start();
    }

    // `path` may carry a query; `peer` is the client's address.
    HttpResponse get(const std::string& path,
                     std::vector<std::pair<std::string, std::string>> headers = {},
                     const std::string& peer = "127.0.0.1") {
        const std::size_t mark = path.find('?');
        HttpRequest r{"GET",
                      path.substr(0, mark),
                      mark == std::string::npos ? "" : path.substr(mark + 1),
                      {{"host", "127.0.0.1:8290"}},
                      ""};
        r.peer = peer;
        for (auto& h : headers) r.headers.push_back(h);
        return app->handle(r);
    }
    HttpResponse post(const std::string& path, const std::string& body,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      const std::string& peer = "127.0.0.1") {
        HttpRequest r{
            "POST",
            path,
            "",
            {{"host", "127.0.0.1:8290"}, {"content-type", "application/x-www-form-urlencoded"}},
            body};
        r.peer = peer;
        for (auto& h : headers) r.headers.push_back(h);
        return app->handle(r);
    }
    static std::string cookie_of(const HttpResponse& r, const std::string& name) {
        for (const auto& [key, value] : r.headers)
            if (key == "Set-Cookie" && value.starts_with(name + "="))
                return value.substr(0, value.find(';'));
        return {};
    }
    // A login as the page's form makes it: the login page first (its form's token and cookie),
    // then the post with them.
    HttpResponse login(const std::string& password, const std::string& peer = "127.0.0.1",
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
        const HttpResponse form = get("/", {}, peer);
        EXPECT_EQ(form.status, 200);
        const auto at = form.body.find("name=\"csrf\" value=\"") + 19;
        const std::string csrf = form.body.substr(at, form.body.find('"', at) - at);
        const std::string cookie =
            cookie_of(form, (headers.empty() ? "" : "__Host-") + std::string("halvo_login"));
        headers.emplace_back("cookie", cookie);
        return post("/login", "csrf=" + csrf + "&password=" + password, headers, peer);
    }
    static std::string header(const HttpResponse& r, const std::string& name) {
        for (const auto& [key, value] : r.headers)
            if (key == name) return value;
        return {};
    }
    // The session the page's address opens: its cookie and its token.
    std::pair<std::string, std::string> session() {
        const HttpResponse in = get(std::string("/?token=") + PAGE_TOKEN);
        EXPECT_EQ(in.status, 200);
        const std::string set = header(in, "Set-Cookie");
        const std::string cookie = set.substr(0, set.find(';'));
        const HttpResponse page = get("/", {{"cookie", cookie}});
        EXPECT_EQ(page.status, 200);
        const auto at = page.body.find("name=\"token\" content=\"") + 22;
        return {cookie, page.body.substr(at, 64)};
    }
    // Runs what waits in the daemon's queue; the argv each command ran with.
    std::vector<std::vector<std::string>> run_queue() {
        while (daemon.queued() > 0) daemon.turn(0);
        return std::exchange(ran, {});
    }
};

} // namespace halvo::web
