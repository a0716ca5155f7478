// What starting one of `cp290 serve`'s extensions needs: a daemon on the in-process simulated
// CP-290 on a clock that stands still, a tool on a fake host, and serve's command line.
#pragma once

#include "support/simulated_aux.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/tool_fixture.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace halvo::tool {

struct ServeExtensionRig {
    // Stands still unless a test moves it.
    struct StillClock : serve::Clock {
        std::int64_t ms = 0;
        std::int64_t monotonic_ms() override { return ms; }
        std::int64_t unix_seconds() override { return 1'767'000'000 + ms / 1000; }
    };

    sim::SimulatedAux aux{sim::Cp290Options{.paced = false}};
    StillClock clock;
    serve::Daemon daemon{aux, clock,
                         [](const std::vector<std::string>&, const serve::LineFor&) {
                             return serve::Outcome{0, "", ""};
                         },
                         [](const std::string&) {}};
    test::FakeHost host;
    std::ostringstream out, err;
    Tool tool{host, out, err};
    CLI::App serve;
    std::vector<serve::ServeParticipant*> participants; // the others the extension may ask

    // `extension` started as `cp290 serve ARGS` would start it.
    std::unique_ptr<serve::ServeParticipant> start(ServeExtension& extension,
                                                   const std::string& args) {
        extension.define(serve);
        serve.parse(args, false);
        return extension.start(
            daemon, tool, [](const std::string&) {}, participants);
    }
};

} // namespace halvo::tool
