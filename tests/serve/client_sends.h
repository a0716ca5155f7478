// A client's side of a command for tests that hand commands to the daemon themselves: the files
// the command line names, read (and its outputs made) through the client's host as cp290 does
// before it asks a daemon (ClientSideFiles), and the files the answer brings written back.
#pragma once

#include <gtest/gtest.h>

#include "tool/cli/command_table.h"
#include "tool/schedule/commands/schedule_commands.h"
#include "tool/serve/commands/client_files.h"
#include "tool/serve/commands/serve_commands.h"

#include <sstream>

namespace halvo::test {

// `host` as a client's: a command goes to the daemon, where the files it names are taken.
struct AsClient : tool::Host {
    tool::Host& host;
    std::string folder;
    std::optional<serve::SentFiles> sent;
    std::vector<tool::NamedFile> named; // what the command line names
    AsClient(tool::Host& h, std::string f) : host(h), folder(std::move(f)) {}
    tool::LocalTime now() override { return host.now(); }
    std::int64_t unix_seconds() override { return host.unix_seconds(); }
    int utc_offset_minutes(std::int64_t t) override { return host.utc_offset_minutes(t); }
    bool stop_requested() override { return host.stop_requested(); }
    void pause(double seconds) override { host.pause(seconds); }
    bool progress_wanted() override { return host.progress_wanted(); }
    bool serves_a_client() override { return true; } // its `first` part is the client's own
    tool::ConfigFile read_config(const std::string& path) override {
        return host.read_config(path);
    }
    bool read_file(const std::string& path, std::string& text, std::string& reason,
                   bool regular_only) override {
        return host.read_file(path, text, reason, regular_only);
    }
    const char* env(const char* name) override { return host.env(name); }
    AuxDevice& open_device(const tool::DeviceChoice& choice) override {
        return host.open_device(choice);
    }
    EventFiles& files() override { return host.files(); }
    std::optional<int> run_in_daemon(const std::string&, const std::vector<std::string>&,
                                     tool::Tool& tool) override {
        named = tool.named_files;
        sent = tool::ClientSideFiles(tool, folder).sent();
        return 0;
    }
};

// cp290 with `argv` in `folder`, on `host`, up to its request: the files it sends, or (none)
// how it ended without asking, as alone (a file it cannot make).
struct ClientSide {
    std::optional<serve::SentFiles> sent;
    std::vector<tool::NamedFile> named;
    int code = 0;
    std::string out, err;
};
inline ClientSide CLIENT_SIDE(const std::vector<std::string>& argv, tool::Host& host,
                              const std::string& folder = {}) {
    AsClient client(host, folder);
    std::ostringstream out, err;
    const int code = tool::RUN_CP290(
        argv, {tool::TOOL_COMMANDS(), tool::SCHEDULE_COMMANDS(), tool::DAEMON_COMMANDS()}, client,
        out, err);
    return {client.sent, client.named, code, out.str(), err.str()};
}
inline serve::SentFiles CLIENT_SENDS(const std::vector<std::string>& argv, tool::Host& host,
                                     const std::string& folder = {}) {
    return CLIENT_SIDE(argv, host, folder).sent.value_or(serve::SentFiles{});
}

// The files an answer brings, written as the client writes them (by the paths sent).
inline void CLIENT_WRITES(const serve::Outcome& outcome, tool::Host& host) {
    for (const auto& [path, bytes] : outcome.written) {
        std::string error;
        auto out = host.files().create(path, error);
        ASSERT_TRUE(out) << error;
        ASSERT_TRUE(out->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(out->commit(error)) << error;
    }
}

} // namespace halvo::test
