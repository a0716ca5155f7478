#include "tool/cli/commands.h"

#include "tool/client/error.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

namespace halvo::tool {

namespace {

constexpr const char* PROGRAM = "cp290";

std::string usage_lines(const std::vector<CommandList>& tables) {
    std::ostringstream text;
    text << "Commands:\n";
    for (const CommandList& table : tables)
        for (const Command& command : table) {
            std::string line = "  cp290 [OPTIONS] " + command.name;
            if (!command.usage.empty()) line += " " + command.usage;
            text << line << "\n      " << command.summary << "\n";
        }
    text << "\nUNITS: A1, A1,3,5-7, A1-16 or an alias of the config file; LEVEL: 0 brightest .. "
            "15 dimmest.\nExit: 0 done, 1 the interface did not answer or failed, 2 bad usage "
            "or input,\n75 the line stayed busy. See cp290(1).\n";
    return text.str();
}

} // namespace

DeviceChoice Tool::device_choice() const {
    DeviceChoice choice;
    choice.sim = options.sim;
    choice.sim_state = options.sim_state;
    choice.sim_paced = options.sim_paced;
    choice.wait_seconds = options.wait_seconds;
    if (options.sim) return choice;
    choice.path = options.device;
    if (choice.path.empty()) {
        const char* from_env = host_.env("CP290_DEVICE");
        if (from_env != nullptr) choice.path = from_env;
    }
    if (choice.path.empty()) choice.path = config.device;
    if (choice.path.empty())
        throw USAGE_ERROR("no device: give --device DEV, set CP290_DEVICE, or put 'device = DEV' "
                          "in the config file" +
                          (config.file.empty() ? std::string() : " (" + config.file + ")") +
                          "; --sim uses the simulated CP-290");
    return choice;
}

AuxDevice& Tool::device() {
    if (device_ == nullptr) device_ = &host_.open_device(device_choice());
    return *device_;
}

Client& Tool::client() {
    if (!client_) client_ = std::make_unique<Client>(device());
    return *client_;
}

EventTable Tool::event_table(const Progress& progress) {
    if (!options.fresh)
        if (const EventTable* kept = host_.kept_table()) return *kept;
    const EventTable table = client().upload(progress);
    host_.table_uploaded(table);
    return table;
}

void Tool::progress(const std::string& what, int done, int total, double seconds_each) {
    if (!host_.progress_wanted()) return;
    const long left = std::lround((total - done) * seconds_each);
    err_ << "\r" << PROGRAM << ": " << done << " of " << total << " " << what << ", " << left
         << " s left  " << std::flush;
    progress_shown_ = true;
}

void Tool::progress_done() {
    if (!progress_shown_) return;
    // Clears the line, so a message that follows starts clean.
    err_ << "\r\033[K" << std::flush;
    progress_shown_ = false;
}

int RUN_CP290(const std::vector<std::string>& args, const std::vector<CommandList>& tables,
              Host& host, std::ostream& out, std::ostream& err) {
    Tool tool(host, out, err);
    CLI::App app{"Programs and controls an X-10 CP-290 home-automation interface from scripts, "
                 "cron and other programs.",
                 PROGRAM};
    app.footer(usage_lines(tables));
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", std::string(PROGRAM) + " " HALVO_VERSION);
    GlobalOptions& o = tool.options;
    app.add_option("--device", o.device,
                   "the serial line of the CP-290 (else $CP290_DEVICE, "
                   "else 'device =' in the config file)");
    app.add_flag("--sim", o.sim, "use the built-in simulated CP-290");
    std::string speed = "600";
    auto* state = app.add_option("--sim-state", o.sim_state, "the simulated CP-290's memory");
    auto* speed_option =
        app.add_option("--sim-speed", speed, "600: the simulated line at 600 baud; max: at once")
            ->check(CLI::IsMember({"600", "max"}));
    app.add_option("--wait", o.wait_seconds,
                   "how long to wait for a line another program holds (default 30)")
        ->check(CLI::Range(0.0, 86400.0));
    app.add_flag("--json", o.json, "machine output, where a command prints something");
    app.add_flag("--fresh", o.fresh,
                 "upload the event table even when the daemon (cp290 serve) keeps it");
    app.add_option("--config", o.config,
                   "the config file (default "
                   "$XDG_CONFIG_HOME/halvo/cp290.conf)");

    std::vector<std::pair<CLI::App*, Handler>> handlers;
    for (const CommandList& table : tables)
        for (const Command& command : table) {
            CLI::App* sub = app.add_subcommand(command.name, command.summary);
            sub->group(""); // listed in the footer, by usage line
            handlers.emplace_back(sub, command.define(*sub));
        }

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return EXIT_DONE;
    } catch (const CLI::CallForVersion&) {
        out << PROGRAM << " " HALVO_VERSION << "\n";
        return EXIT_DONE;
    } catch (const CLI::ParseError& bad) {
        const auto left = app.remaining();
        if (app.get_subcommands().empty() && !left.empty())
            err << PROGRAM << ": unknown command '" << left.front() << "'\n";
        else
            err << PROGRAM << ": " << bad.what() << "\n";
        err << "Run 'cp290 --help' for the commands and their arguments.\n";
        return EXIT_USAGE;
    }
    if ((state->count() > 0 || speed_option->count() > 0) && !o.sim) {
        err << PROGRAM << ": --sim-state and --sim-speed are for the simulated CP-290 (--sim)\n";
        return EXIT_USAGE;
    }
    if (o.sim && !o.device.empty()) {
        err << PROGRAM << ": --sim and --device name two devices; give one\n";
        return EXIT_USAGE;
    }
    o.sim_paced = speed == "600";

    try {
        const std::string path =
            !o.config.empty()
                ? o.config
                : DEFAULT_CONFIG_PATH([&](const char* name) { return host.env(name); });
        if (!path.empty())
            tool.config = LOAD_CONFIG(path, !o.config.empty(), [&](const std::string& file) {
                return host.secret_file_problem(file);
            });
        for (auto& [sub, handler] : handlers) {
            if (!sub->parsed()) continue;
            if (const auto code = host.run_in_daemon(sub->get_name(), args, tool)) return *code;
            return handler(tool);
        }
        throw USAGE_ERROR("no command given");
    } catch (const ToolError& failure) {
        tool.progress_done();
        err << PROGRAM << ": " << failure.what() << "\n";
        return failure.code;
    }
}

} // namespace halvo::tool
