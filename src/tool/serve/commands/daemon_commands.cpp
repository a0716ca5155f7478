// The commands that only a daemon answers: states and onstate.
#include "tool/client/error.h"
#include "tool/client/units.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/commands/served_host.h"

#include <memory>
#include <ostream>

namespace halvo::tool {

namespace {

Command states() {
    return {"states", "[--json]",
            "the daemon's last known state of each unit: on, off or dim, when and from where",
            [](CLI::App&) {
                return Handler([](Tool& tool) {
                    const serve::StateTable& table = SERVED_STATES(tool);
                    tool.out() << (tool.json()
                                       ? serve::states_json(table, tool.host().kept_schedule(),
                                                            tool.host().daemon_status())
                                       : serve::states_text(table));
                    return EXIT_DONE;
                });
            }};
}

Command onstate() {
    return {"onstate", "UNIT", "1 when the daemon knows the unit on or dimmed, else 0",
            [](CLI::App& app) {
                auto unit = std::make_shared<std::string>();
                app.add_option("UNIT", *unit, "one unit, e.g. A3")->required();
                return Handler([unit](Tool& tool) {
                    const auto targets = PARSE_UNITS(*unit, &tool.config);
                    int count = 0, which = 0;
                    for (const Target& t : targets)
                        for (int u = 1; u <= 16; ++u)
                            if (t.units.has(u)) ++count, which = u;
                    if (count != 1)
                        throw USAGE_ERROR("onstate takes one unit, e.g. A3, not " + *unit);
                    const serve::StateTable& table = SERVED_STATES(tool);
                    const auto& state = table.get(targets.front().housecode, which);
                    // Dimmed is on; a unit no report has named counts as off.
                    tool.out() << (state && state->level != serve::Level::OFF ? "1\n" : "0\n");
                    return EXIT_DONE;
                });
            }};
}

} // namespace

CommandList DAEMON_COMMANDS() {
    return {states(), onstate()};
}

} // namespace halvo::tool
