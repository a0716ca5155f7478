/*
 * Turns requests and answers into single JSON lines and back. A client's encode_request() is read
 * by parse_request(), which refuses whatever does not fit; the encode_ functions for answers are
 * read by parse_answer(), which tells the kinds apart by the key it finds. File contents travel as
 * base64 inside the JSON, since they may hold any bytes. Parsers report failure by an empty
 * optional and a reason in `error`, and dump() gives every encoded line its line end.
 */
#include "tool/serve/wire.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace halvo::serve {

using nlohmann::json;

namespace {

constexpr const char* BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four digits of six bits. A short last group is filled with zero bits, and n
// bytes need n + 1 digits: "M" (0x4D) gives v = 0x4D0000, digits 19 and 16, so "TQ==".
std::string base64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) text += k <= n ? BASE64[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// The reverse of base64(): "TQ==" gives v = 0x4D0000 with two pads, so one byte, "M". Empty text
// gives an empty string, which is not the same as the nullopt of a refusal.
std::optional<std::string> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // strchr() also finds the terminating NUL of BASE64, so a NUL in the text has to be
            // ruled out first.
            const char* at = c == '\0' ? nullptr : std::strchr(BASE64, c);
            // Padding counts only in the last two places of the last group. It is tested before
            // `at`, which is null for '='.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // Once a pad was seen only another may follow, so "TQ=A" is refused.
            if (at == nullptr || pad > 0) return std::nullopt;
            v = v << 6 | static_cast<std::uint32_t>(at - BASE64);
        }
        for (int k = 0; k < 3 - pad; ++k) bytes += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
    }
    return bytes;
}

// The "files" of a request; false with the reason for anything else.
bool parse_files(const json& value, SentFiles& files, std::string& error) {
    const auto fail = [&error](const std::string& why) {
        error = why;
        return false;
    };
    if (!value.is_object()) return fail("\"files\" takes an object of files");
    std::size_t total = 0;
    for (const auto& [path, entry] : value.items()) {
        if (path.empty() || path.find('\0') != std::string::npos)
            return fail("a file name that is empty or holds a NUL byte");
        if (!entry.is_object()) return fail("a file that is no object");
        SentFile f;
        for (const auto& [key, field] : entry.items()) {
            // The one key that takes a boolean, so it comes before the test for strings. A "write"
            // holding a string falls through to the unknown keys.
            if (key == "write" && field.is_boolean()) {
                f.write = field.get<bool>();
            } else if (!field.is_string()) {
                return fail("a file's \"" + key + "\" that is no string");
            } else if (key == "bytes") {
                f.bytes = unbase64(field.get_ref<const std::string&>());
                if (!f.bytes) return fail("a file's bytes that are no base64");
                total += f.bytes->size();
            } else if (key == "error") {
                f.error = field.get<std::string>();
            } else if (key == "note") {
                f.note = field.get<std::string>();
            } else if (key == "id") {
                f.id = field.get<std::string>();
            } else {
                return fail("a file with an unknown \"" + key + "\"");
            }
        }
        files[path] = std::move(f);
    }
    // The decoded bytes are counted, not their base64. The full 524288 bytes take 699052 digits,
    // which still fits in a line of LONGEST_REQUEST.
    if (total > MOST_SENT_BYTES)
        return fail("files of more than " + std::to_string(MOST_SENT_BYTES) + " bytes");
    return true;
}

} // namespace

std::optional<Request> parse_request(std::string_view line, std::string& error) {
    const auto fail = [&error](const std::string& why) -> std::optional<Request> {
        error = why;
        return std::nullopt;
    };
    // Checked before parsing, so the length of the line bounds the work and memory that follow.
    if (line.size() > LONGEST_REQUEST)
        return fail("a request longer than " + std::to_string(LONGEST_REQUEST) + " bytes");
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested
    // next.
    const json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded()) return fail("a request that is no JSON");
    const char* const forms = REQUEST_FORMS;
    // The two are equal when both keys are there or neither is, so exactly one form is let
    // through.
    if (!j.is_object() || j.contains("run") == j.contains("borrow")) return fail(forms);
    std::string strings[2]; // device, cwd
    const char* const names[2] = {"device", "cwd"};
    std::optional<Environment> env;
    SentFiles files;
    for (const auto& [key, value] : j.items()) {
        if (key == "run" || key == "borrow") continue;
        // With "borrow" this key, like "files" and "progress", matches no branch and ends at the
        // forms message below.
        if (key == "env" && j.contains("run")) {
            const char* const strings_only = "\"env\" takes an object of strings";
            if (!value.is_object()) return fail(strings_only);
            // Made even for an empty object: {} means the client has none of the variables set,
            // while no "env" at all means the daemon's own environment.
            env.emplace();
            for (const auto& [name, text] : value.items()) {
                if (!text.is_string()) return fail(strings_only);
                const std::string& v = text.get_ref<const std::string&>();
                if (name.empty() || name.find_first_of("=") != std::string::npos ||
                    name.find('\0') != std::string::npos || v.find('\0') != std::string::npos)
                    return fail("an env with a NUL byte, or a name that is empty or holds =");
                (*env)[name] = v;
            }
            continue;
        }
        if (key == "files" && j.contains("run")) {
            if (!parse_files(value, files, error)) return std::nullopt;
            continue;
        }
        // Only the type is checked here; the value is read when the request is built, where
        // j.value() relies on it being a boolean.
        if (key == "progress" && j.contains("run")) {
            if (!value.is_boolean()) return fail("\"progress\" takes true or false");
            continue;
        }
        const int which = key == "device" ? 0 : key == "cwd" ? 1 : -1;
        if (which < 0 || (which == 1 && j.contains("borrow"))) return fail(forms);
        if (!value.is_string()) return fail(std::string("\"") + names[which] + "\" takes a string");
        strings[which] = value.get<std::string>();
        if (strings[which].find('\0') != std::string::npos)
            return fail(std::string("a ") + names[which] + " with a NUL byte");
    }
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
        request.device = strings[0];
        request.cwd = strings[1];
        // An empty cwd passes, and stands for the same as none.
        if (!request.cwd.empty() && request.cwd.front() != '/')
            return fail("a cwd that is no absolute path");
        request.env = std::move(env);
        request.files = std::move(files);
        request.progress = j.value("progress", false);
        return request;
    }
    if (const auto borrow = j.find("borrow"); borrow != j.end()) {
        if (*borrow != true) return fail("\"borrow\" takes true");
        return BorrowRequest{strings[0]};
    }
    return fail(forms);
}

namespace {
// Arguments and output may hold any bytes; what is no UTF-8 is replaced, not refused.
std::string dump(const json& j) {
    // An indent of -1 keeps the object on one line, and line ends inside strings are escaped, so
    // the "\n" added here is the only one the reader meets.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
} // namespace

// Fields at their default are left out, and parse_request() puts the same defaults back. An env
// that is set but empty is still sent, as its absence would mean something else.
std::string encode_request(const Request& request) {
    json j;
    std::string device;
    if (const auto* run = std::get_if<RunRequest>(&request)) {
        j["run"] = run->argv;
        if (!run->cwd.empty()) j["cwd"] = run->cwd;
        if (run->env) j["env"] = *run->env;
        if (run->progress) j["progress"] = true;
        for (const auto& [path, f] : run->files) {
            // Made an object at once: an entry with nothing set would otherwise be null, which
            // parse_files() refuses.
            json entry = json::object();
            // An empty file is sent as "bytes": "", which keeps it apart from one that could not
            // be read.
            if (f.bytes) entry["bytes"] = base64(*f.bytes);
            if (!f.error.empty()) entry["error"] = f.error;
            if (!f.note.empty()) entry["note"] = f.note;
            if (f.write) entry["write"] = true;
            if (!f.id.empty()) entry["id"] = f.id;
            j["files"][path] = std::move(entry);
        }
        device = run->device;
    } else {
        j["borrow"] = true;
        device = std::get<BorrowRequest>(request).device;
    }
    if (!device.empty()) j["device"] = device;
    return dump(j);
}

std::string encode_outcome(const Outcome& outcome) {
    json j{{"exit", outcome.exit}, {"stdout", outcome.out}, {"stderr", outcome.err}};
    for (const auto& [path, bytes] : outcome.written) j["write"][path] = base64(bytes);
    return dump(j);
}

std::string encode_lent() {
    return dump(json{{"lent", true}});
}

std::string encode_serves(const std::string& device) {
    return dump(json{{"serves", device}});
}

std::string encode_progress(const std::string& text) {
    return dump(json{{"progress", text}});
}

// The kinds are tried in turn: lent, progress, serves, and last an outcome, which must have an
// integer "exit". Text that is no JSON parses to a discarded value, which is no object, and so
// ends in the error there.
std::optional<Answer> parse_answer(std::string_view line, std::string& error) {
    const json j = json::parse(line.begin(), line.end(), nullptr, false);
    Answer answer;
    if (j.is_object() && j.value("lent", false) == true) {
        answer.lent = true;
        return answer;
    }
    if (j.is_object() && j.contains("progress") && j["progress"].is_string()) {
        answer.progress = j["progress"].get<std::string>();
        return answer;
    }
    if (j.is_object() && j.contains("serves") && j["serves"].is_string()) {
        answer.serves = j["serves"];
        return answer;
    }
    if (!j.is_object() || !j.contains("exit") || !j["exit"].is_number_integer()) {
        error = "the daemon's answer is not understood";
        return std::nullopt;
    }
    answer.outcome.exit = j["exit"].get<int>();
    // A missing or mistyped stream is left empty. "write" is stricter: one file that does not
    // decode refuses the whole answer, so that no damaged bytes reach the caller.
    if (j.contains("stdout") && j["stdout"].is_string()) answer.outcome.out = j["stdout"];
    if (j.contains("stderr") && j["stderr"].is_string()) answer.outcome.err = j["stderr"];
    if (const auto written = j.find("write"); written != j.end()) {
        if (!written->is_object()) {
            error = "the daemon's answer is not understood: \"write\" is no object";
            return std::nullopt;
        }
        for (const auto& [path, text] : written->items()) {
            const auto bytes =
                text.is_string() ? unbase64(text.get_ref<const std::string&>()) : std::nullopt;
            if (!bytes) {
                error = "the daemon's answer is not understood: the bytes of " + path;
                return std::nullopt;
            }
            answer.outcome.written[path] = *bytes;
        }
    }
    return answer;
}

} // namespace halvo::serve
