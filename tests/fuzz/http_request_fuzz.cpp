// The page's request handling on arbitrary requests: a first line "METHOD PATH", header lines
// "name: value" up to an empty line, then the body. A session is open (cookie and token from the
// counting generator below: seeds can name them). Whatever comes, it never crashes, answers
// with a status of 200 to 599, and queues a command only for a POST from this address whose
// body carries the session's token; a stream is only ever the answer to GET /events.
#include "fuzz_check.h"
#include "support/simulated_aux.h"
#include "tool/http/web_app.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace halvo;

struct StillClock : serve::Clock {
    std::int64_t monotonic_ms() override { return 5'000; }
    std::int64_t unix_seconds() override { return 1'767'000'000; }
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

HttpRequest parse(std::string_view text) {
    HttpRequest request;
    const auto line = [&text] {
        const std::size_t end = text.find('\n');
        const std::string_view first = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return first;
    };
    const std::string_view first = line();
    const std::size_t space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    if (space != std::string_view::npos) request.path = std::string(first.substr(space + 1));
    while (!text.empty()) {
        const std::string_view header = line();
        if (header.empty()) break;
        const std::size_t colon = header.find(':');
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
        request.headers.emplace_back(lower(header.substr(0, colon)),
                                     std::string(value.substr(value.starts_with(' ') ? 1 : 0)));
    }
    request.body = std::string(text);
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false}};
    StillClock clock;
    serve::Daemon daemon{aux, clock,
                         [](const std::vector<std::string>&, const serve::LineFor&) {
                             return serve::Outcome{0, "", ""};
                         },
                         [](const std::string&) {}};
    const tool::Config config =
        tool::PARSE_CONFIG("porch = A3 lamp\nfan = B2 appliance\n", "cp290.conf");
    web::WebOptions options;
    options.hosts = {"127.0.0.1:8290", "localhost:8290"};
    options.password = size > 0 && data[0] == 'L' ? "secret" : ""; // "L...": with a login
    options.page_token = options.password.empty() ? std::string(64, '7') : "";
    std::uint8_t counter = 0;
    web::WebApp app(
        options, daemon, config,
        [&counter](std::uint8_t* bytes, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) bytes[i] = counter++;
        },
        [] { return 0.0; });
    daemon.start();
    app.start();
    // The session every input may use: cookie 000102..1f, token 202122..3f. Without a login
    // the page's address opens it; with one, the login page's form (its cookie and token drawn
    // first, the generator counting from 0 again for the session).
    HttpRequest first{"GET", "/", "token=" + options.page_token, {{"host", "127.0.0.1:8290"}}, ""};
    if (!options.password.empty()) {
        const HttpResponse form =
            app.handle(HttpRequest{"GET", "/", "", {{"host", "127.0.0.1:8290"}}, ""});
        std::string cookie;
        for (const auto& [key, value] : form.headers)
            if (key == "Set-Cookie") cookie = value.substr(0, value.find(';'));
        const std::size_t at = form.body.find("name=\"csrf\" value=\"") + 19;
        counter = 0;
        first = {"POST",
                 "/login",
                 "",
                 {{"host", "127.0.0.1:8290"},
                  {"content-type", "application/x-www-form-urlencoded"},
                  {"cookie", cookie}},
                 "csrf=" + form.body.substr(at, 64) + "&password=secret"};
    }
    bool opened = false;
    for (const auto& [key, value] : app.handle(first).headers)
        opened = opened || key == "Set-Cookie";
    FUZZ_CHECK(opened, "no session was opened");
    const std::string token = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const HttpRequest request = parse(input.substr(options.password.empty() ? 0 : 1));
    const HttpResponse response = app.handle(request);
    FUZZ_CHECK(response.status >= 200 && response.status < 600, "a status out of range");
    FUZZ_CHECK(!response.stream || (request.path == "/events" && response.status == 200),
               "a stream for another request");
    if (daemon.queued() > 0) {
        const std::string* host = request.header("host");
        FUZZ_CHECK(request.method == "POST", "a command from a request other than a POST");
        FUZZ_CHECK(host != nullptr && (*host == "127.0.0.1:8290" || *host == "localhost:8290"),
                   "a command for another Host");
        FUZZ_CHECK(request.body.find(token) != std::string::npos,
                   "a command without the session's token");
        FUZZ_CHECK(response.status == 202, "a command queued but not said so");
    }
    (void)app.take_pushes();
    return 0;
}
