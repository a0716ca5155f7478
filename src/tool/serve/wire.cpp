#include "tool/serve/wire.h"

#include <nlohmann/json.hpp>

namespace halvo::serve {

using nlohmann::json;

std::optional<Request> parse_request(std::string_view line, std::string& error) {
    const auto fail = [&error](const std::string& why) -> std::optional<Request> {
        error = why;
        return std::nullopt;
    };
    if (line.size() > LONGEST_REQUEST)
        return fail("a request longer than " + std::to_string(LONGEST_REQUEST) + " bytes");
    const json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded()) return fail("a request that is no JSON");
    if (!j.is_object() || j.size() != 1)
        return fail("a request is one of {\"run\": [ARGS]} and {\"borrow\": true}");
    if (const auto run = j.find("run"); run != j.end()) {
        if (!run->is_array()) return fail("\"run\" takes a list of arguments");
        if (run->size() > MOST_ARGUMENTS)
            return fail("more than " + std::to_string(MOST_ARGUMENTS) + " arguments");
        RunRequest request;
        for (const json& arg : *run) {
            if (!arg.is_string()) return fail("an argument that is no string");
            const std::string& text = arg.get_ref<const std::string&>();
            if (text.find('\0') != std::string::npos) return fail("an argument with a NUL byte");
            request.argv.push_back(text);
        }
        return request;
    }
    if (const auto borrow = j.find("borrow"); borrow != j.end()) {
        if (*borrow != true) return fail("\"borrow\" takes true");
        return BorrowRequest{};
    }
    return fail("a request is one of {\"run\": [ARGS]} and {\"borrow\": true}");
}

namespace {
// Arguments and output may hold any bytes; what is no UTF-8 is replaced, not refused.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
} // namespace

std::string encode_request(const Request& request) {
    if (const auto* run = std::get_if<RunRequest>(&request)) return dump(json{{"run", run->argv}});
    return dump(json{{"borrow", true}});
}

std::string encode_outcome(const Outcome& outcome) {
    return dump(json{{"exit", outcome.exit}, {"stdout", outcome.out}, {"stderr", outcome.err}});
}

std::string encode_lent() {
    return dump(json{{"lent", true}});
}

std::optional<Answer> parse_answer(std::string_view line, std::string& error) {
    const json j = json::parse(line.begin(), line.end(), nullptr, false);
    Answer answer;
    if (j.is_object() && j.value("lent", false) == true) {
        answer.lent = true;
        return answer;
    }
    if (!j.is_object() || !j.contains("exit") || !j["exit"].is_number_integer()) {
        error = "the daemon's answer is not understood";
        return std::nullopt;
    }
    answer.outcome.exit = j["exit"].get<int>();
    if (j.contains("stdout") && j["stdout"].is_string()) answer.outcome.out = j["stdout"];
    if (j.contains("stderr") && j["stderr"].is_string()) answer.outcome.err = j["stderr"];
    return answer;
}

} // namespace halvo::serve
