// One HTTP request as the daemon's page handles it, and its answer: plain values, so that the
// handling is pure and the server behind them (platform/posix/http/) can be swapped or fuzzed
// around. Header names are lower case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo {

struct HttpRequest {
    std::string method; // GET, POST, ...
    std::string path;   // without the query
    std::string query;  // after '?', as a form: `a=1&b=x%20y`
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool tls = false;   // came over TLS
    std::string peer{}; // the client's address: "127.0.0.1", "::1"

    // The first header of that (lower-case) name, or null.
    const std::string* header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (key == name) return &value;
        return nullptr;
    }
};

struct HttpResponse {
    int status = 200;
    std::string type; // Content-Type
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The connection stays open as an event stream: `body` is its first bytes, and whatever
    // the server is given to push later follows.
    bool stream = false;
    // A stream's name for the server to end it by (HttpServer::end_streams): the session it
    // belongs to.
    std::string stream_key{};
};

} // namespace halvo
