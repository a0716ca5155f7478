// What goes over the daemon's socket: one JSON object a line each way.
//
//     {"run": ["on", "A3"], "device": D, "cwd": F,   a cp290 command line, the device the
//      "progress": true, "env": {"TZ": ..., ...},     client means, its working folder, whether
//      "files": {PATH: {"bytes": B64, "id": I},       its standard error is a terminal, those
//                PATH: {"error": "Permission denied"}, of CLIENT_VARIABLES it has set, and the
//                PATH: {"write": true, "id": I}}}     files the command names (below)
//     {"progress": "12 of 1018 bytes, 17 s left"}    the command's progress line, as often as
//                                                     it changes, to a client that asked; ""
//                                                     erases it
//     {"exit": 0, "stdout": "...", "stderr": "...",  its answer, as the command would end,
//      "write": {PATH: B64}}                          and the bytes of each file it wrote
//     {"borrow": true, "device": D}                  the menu program asks for the line
//     {"lent": true}  /  {"exit": 75, "stderr": "..."}  the line is free / it is not
//     {"serves": D}                                  the daemon serves another device: the
//                                                     client uses its own line itself
//
// "device", "cwd", "progress" and "env" may be left out: any device the daemon serves; the
// daemon's folder; no progress lines (a client that does not ask gets none); the daemon's
// environment and time zone (a client that sends "env" without TZ is in the system's zone, as it
// would be alone). A "cwd" is an absolute path.
//
// A client's files are read and written by the client, with its own rights: the daemon never
// opens a path a client named. The client reads each file its command reads and sends its bytes
// (base64), or why it could not read it, and its config file likewise ("note": what the client's
// check of a config file holding a password said); a file the command writes is named with
// "write", and its bytes come back in the answer for the client to write. "id" tells two names of
// one file apart (convert's input and output). Paths are the client's, made absolute in its
// folder.
//
// A borrower keeps its connection open while it holds the line; when it closes (however the
// program ended) the daemon takes the line back. Pure: no I/O.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvo::serve {

inline constexpr std::size_t LONGEST_REQUEST = 1024 * 1024; // bytes of one line
inline constexpr std::size_t MOST_SENT_BYTES = 512 * 1024;  // of all the files a request sends
inline constexpr std::size_t MOST_ARGUMENTS = 256;

// The variables of the client's environment that a command reads (TZ: its time zone), sent with
// it.
inline constexpr std::array<const char*, 5> CLIENT_VARIABLES = {
    "CONFIGURATION_DIRECTORY", "CP290_DEVICE", "HOME", "TZ", "XDG_CONFIG_HOME"};
using Environment = std::map<std::string, std::string>;

// A file of the client's, as the client read it (or will write it).
struct SentFile {
    std::optional<std::string> bytes = {}; // none: unreadable (`error`), or one to be written
    std::string error = {};                // the client's reason it could not read it
    std::string note = {};                 // a config file's: what the check for a password said
    bool write = false;                    // the command writes it; its bytes come back
    std::string id = {};                   // the file's identity ("dev:ino") when it exists
    friend bool operator==(const SentFile&, const SentFile&) = default;
};
using SentFiles = std::map<std::string, SentFile>; // by the client's absolute path

// Where a client's command runs: its folder, its environment and its files.
struct ClientPlace {
    std::string cwd;                // where relative paths are; empty: the daemon's folder
    std::optional<Environment> env; // those of CLIENT_VARIABLES the client has; none: the daemon's
    SentFiles files = {};           // the only files the command may read or write
    friend bool operator==(const ClientPlace&, const ClientPlace&) = default;
};

struct RunRequest {
    std::vector<std::string> argv;
    std::string device; // the device's identity (serve_io.h device_identity, "sim:" + state file)
    std::string cwd;    // where the command's relative paths are
    bool progress = false; // the client shows progress lines (its standard error is a terminal)
    std::optional<Environment> env = std::nullopt;
    SentFiles files = {};
    ClientPlace place() const { return {cwd, env, files}; }
    friend bool operator==(const RunRequest&, const RunRequest&) = default;
};
struct BorrowRequest {
    std::string device;
    friend bool operator==(const BorrowRequest&, const BorrowRequest&) = default;
};
using Request = std::variant<RunRequest, BorrowRequest>;

// What a request that is none of the forms is told (by daemons old and new alike).
inline constexpr const char* REQUEST_FORMS =
    "a request is one of {\"run\": [ARGS]} and {\"borrow\": true}";

// One request line (without its line end). None with the reason in `error` for anything that is
// not exactly one of the forms above: unknown keys, other types, a NUL inside an argument, more
// than MOST_ARGUMENTS arguments, a line over LONGEST_REQUEST bytes.
std::optional<Request> parse_request(std::string_view line, std::string& error);
std::string encode_request(const Request& request); // with its line end

struct Outcome {
    int exit = 0;
    std::string out;                                 // standard output
    std::string err;                                 // standard error
    std::map<std::string, std::string> written = {}; // the client's files, by path: their bytes
    friend bool operator==(const Outcome&, const Outcome&) = default;
};
std::string encode_outcome(const Outcome& outcome); // with its line end
std::string encode_lent();
std::string encode_serves(const std::string& device);
std::string encode_progress(const std::string& text); // with its line end
// An answer line: an outcome, or "lent" (an outcome with exit 0 and `lent` set), or the device
// the daemon serves when it is not the client's (`serves` set), or a progress line before the
// answer (`progress` set; empty: erased).
struct Answer {
    Outcome outcome;
    bool lent = false;
    std::string serves;
    std::optional<std::string> progress;
};
std::optional<Answer> parse_answer(std::string_view line, std::string& error);

} // namespace halvo::serve
