// The page's request handling without a server, for the suites that hold it: the daemon runs on
// the in-process simulated CP-290 with a command runner that keeps what it was given, its clock
// is moved by hand, and the page's random numbers count up.
#pragma once

#include "support/simulated_aux.h"
#include "tool/http/web_app.h"

#include <gtest/gtest.h>

#include <memory>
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
    serve::Daemon daemon{aux, clock,
                         [this](const std::vector<std::string>& argv, const serve::LineFor&) {
                             ran.push_back(argv);
                             return serve::Outcome{0, "", ""};
                         },
                         [](const std::string&) {}};
    tool::Config config = house();
    std::uint8_t next_random = 0;
    std::unique_ptr<WebApp> app;

    void open(WebOptions options = {}) {
        if (options.hosts.empty()) options.hosts = {"127.0.0.1:8290", "localhost:8290"};
        options.global_options = {"--device", "/dev/ttyUSB0"};
        app = std::make_unique<WebApp>(
            options, daemon, config,
            [this](std::uint8_t* bytes, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i) bytes[i] = next_random++;
            },
            [] { return 0.0; });
        daemon.start();
        app->start();
    }

    HttpResponse get(const std::string& path,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpRequest r{"GET", path, "", {{"host", "127.0.0.1:8290"}}, ""};
        for (auto& h : headers) r.headers.push_back(h);
        return app->handle(r);
    }
    HttpResponse post(const std::string& path, const std::string& body,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpRequest r{
            "POST",
            path,
            "",
            {{"host", "127.0.0.1:8290"}, {"content-type", "application/x-www-form-urlencoded"}},
            body};
        for (auto& h : headers) r.headers.push_back(h);
        return app->handle(r);
    }
    static std::string header(const HttpResponse& r, const std::string& name) {
        for (const auto& [key, value] : r.headers)
            if (key == name) return value;
        return {};
    }
    // The first page load's session: its cookie and its token.
    std::pair<std::string, std::string> session() {
        const HttpResponse page = get("/");
        EXPECT_EQ(page.status, 200);
        const std::string set = header(page, "Set-Cookie");
        const std::string cookie = set.substr(0, set.find(';'));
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
