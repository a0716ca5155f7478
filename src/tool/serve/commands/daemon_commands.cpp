// The commands that only a daemon answers: states, onstate, pending and cancel.
#include "tool/client/error.h"
#include "tool/client/units.h"
#include "tool/serve/commands/house_jobs.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/commands/served_host.h"
#include "tool/serve/keeper/local_time.h"

#include <memory>
#include <ostream>

namespace halvo::tool {

namespace {

// The two forms differ in what they carry: the JSON adds the kept schedule and the daemon's
// status, both asked of the host, while the text holds the state table alone.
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
                // Parsing fills this string after the setup function has returned, and the handler
                // reads it later still. The handler's copy of the shared pointer keeps it alive
                // until then.
                auto unit = std::make_shared<std::string>();
                app.add_option("UNIT", *unit, "one unit, e.g. A3")->required();
                return Handler([unit](Tool& tool) {
                    const auto targets = PARSE_UNITS(*unit, &tool.config);
                    // Units are counted over the whole list of targets, with `which` keeping the
                    // last one seen. A3 gives count 1 and which 3; two units give count 2 and are
                    // refused below, so `which` is used for a single unit alone.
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
                    // The exit code is the same for 0 and 1: a script has to read the printed
                    // digit, not the code.
                    return EXIT_DONE;
                });
            }};
}

Command pending() {
    return {"pending", "[--json]",
            "what the daemon is to send later: the ends of timers (--for), scenes' steps",
            [](CLI::App&) {
                return Handler([](Tool& tool) {
                    // The first call of pending() loads the kept list, so the listing is complete
                    // even when the daemon's loop has not yet serviced the jobs. With nothing
                    // waiting, the text form prints no line.
                    HouseJobs& jobs = SERVED_HOUSE_JOBS(tool);
                    const auto& items = jobs.pending();
                    serve::Clock& clock = jobs.clock();
                    if (tool.json()) {
                        tool.out() << house::PENDING_JSON(clock, items).dump() << "\n";
                        return EXIT_DONE;
                    }
                    for (const house::Pending& p : items)
                        tool.out() << p.id << " " << serve::unit_name(p.housecode, p.unit) << " "
                                   << house::ACTION_TEXT(p.action) << " at "
                                   << serve::LOCAL_TIME_TEXT(clock, p.due) << " ("
                                   << house::BY_NAME(p.by) << ")\n";
                    return EXIT_DONE;
                });
            }};
}

Command cancel() {
    return {"cancel", "ID", "cancel what the daemon is to send later (an id of cp290 pending)",
            [](CLI::App& app) {
                auto id = std::make_shared<std::string>();
                app.add_option("ID", *id, "t1, or scene:NAME")->required();
                return Handler([id](Tool& tool) {
                    // An id that starts with `scene:` stops the whole scene, its followers
                    // included; another id is looked up as a timer's. False means that nothing was
                    // waiting or on its way under that id, which is told as an error so that a
                    // mistyped id does not pass for a cancelled one.
                    if (!SERVED_HOUSE_JOBS(tool).cancel(*id))
                        throw ToolError(EXIT_DEVICE, "nothing pending has the id '" + *id +
                                                         "' (cp290 pending lists them)");
                    tool.out() << *id << " cancelled\n";
                    return EXIT_DONE;
                });
            }};
}

} // namespace

// The two house commands work on the daemon's HouseJobs, the two state commands on its state
// table.
CommandList DAEMON_COMMANDS() {
    return {states(), onstate(), pending(), cancel()};
}

} // namespace halvo::tool
