/*
 * Parses a cp290 command line, settles its options and config, and runs the one command it names,
 * in a daemon or in this process. RUN_CP290 lists all commands but defines the arguments of the
 * named one only, then checks how the global options combine, reads the config and calls the
 * handler. Handlers work through Tool, which opens the device and builds the client when first
 * asked, so a command that needs neither leaves the line alone; options and config must be filled
 * in before that. Tool also remembers whether a progress line is showing, so that it can be erased
 * before other output.
 */
#include "tool/cli/command_table.h"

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
            "or input,\n3 differs (schedule diff, setclock --check), 75 the line stayed busy. "
            "See cp290(1).\n";
    return text.str();
}

// The command line's deepest chosen command, as the user typed its words ("schedule apply").
// The command a line names: its first word that is neither a global option of `app` nor an
// option's value; empty when it names none (--help, --version). Only that command's arguments
// are defined before the parse: the others, listed by name, cost nothing at a start.
std::string named_command(const CLI::App& app, const std::vector<std::string>& args) {
    // `--json --wait 5 scene x` gives "scene": --json takes no value, and --wait makes the loop
    // skip the 5. The global options must already be added to `app`, or their values would be
    // taken for the command.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") return i + 1 < args.size() ? args[i + 1] : std::string();
        if (!word.starts_with("-")) return word;
        // `--wait=5` carries its value in the same word, so there is nothing to skip.
        if (word.find('=') != std::string::npos) continue;
        // An option `app` does not know counts as having no value; the refusal is left to the
        // parser.
        const CLI::Option* option = app.get_option_no_throw(word);
        if (option != nullptr && option->get_items_expected_min() > 0) ++i; // its value
    }
    return {};
}

// Follows the first chosen sub-command at each level and joins the names with spaces, "schedule
// apply"; empty when none was chosen.
std::string chosen_path(const CLI::App& app) {
    std::string path;
    const CLI::App* at = &app;
    for (;;) {
        const auto chosen = at->get_subcommands();
        if (chosen.empty()) return path;
        at = chosen.front();
        path += (path.empty() ? "" : " ") + at->get_name();
    }
}

// A refusal of the command-line parser, said in the tool's words: which command, what is
// missing or too much. `app` is the whole program's; the words are for its deepest chosen
// command.
std::string words_of(const CLI::ParseError& bad, const CLI::App& app) {
    // The class of the error picks the case, but the details are cut out of CLI11's message text,
    // so a change in its wording changes what the user reads here.
    const std::string what = bad.what();
    const std::string path = chosen_path(app);
    const std::string lead = path.empty() ? "" : path + ": ";
    if (dynamic_cast<const CLI::RequiredError*>(&bad) != nullptr) {
        if (what.find("subcommand") != std::string::npos) {
            const CLI::App* at = &app;
            while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
            // The filter that accepts all lists every defined sub-command; without a filter, as
            // above, only the chosen ones come back.
            const auto subs = at->get_subcommands([](const CLI::App*) { return true; });
            // Joined as a sentence: check, apply and diff become "check, apply or diff".
            std::string words;
            for (std::size_t i = 0; i < subs.size(); ++i)
                words += (i == 0 ? "" : i + 1 == subs.size() ? " or " : ", ") + subs[i]->get_name();
            return (path.empty() ? "give a command: " : path + " needs one of its commands: ") +
                   words;
        }
        // "NAME is required" for the command scene becomes "scene needs NAME". Without that phrase
        // the whole message is kept.
        const std::string missing = what.substr(0, what.find(" is required"));
        return (path.empty() ? "" : path + " ") + "needs " + missing;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&bad) != nullptr)
        return lead + what.substr(0, what.find(':')) + " needs a value";
    if (dynamic_cast<const CLI::ExtrasError*>(&bad) != nullptr ||
        what.find("not expected") != std::string::npos) {
        const std::size_t colon = what.find(": ");
        return lead + "unexpected argument" +
               (colon == std::string::npos ? "" : " '" + what.substr(colon + 2) + "'");
    }
    return lead + "the arguments cannot be read (" + what + ")";
}

// --wait SECONDS, in the tool's words.
double wait_seconds_of(const std::string& text) {
    // stod stops at the first character it cannot use, so `used` must reach the end: "30s" is
    // refused. Text that is no number throws, and nan and inf fail the range test; all of them end
    // in the one usage error below.
    try {
        std::size_t used = 0;
        const double seconds = std::stod(text, &used);
        if (used == text.size() && seconds >= 0 && seconds <= 86400) return seconds;
    } catch (const std::exception&) {
    }
    throw USAGE_ERROR("--wait " + text + ": expected seconds, 0 to 86400");
}

} // namespace

// The path comes from --device, then CP290_DEVICE, then the config file, and the first that is not
// empty wins, so a variable set to nothing counts as unset. With --sim no path is looked for, and
// having none is no error.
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

// Opened at most once per Tool and owned by the host. If opening throws, the pointer stays null
// and a later call tries again.
AuxDevice& Tool::device() {
    if (device_ == nullptr) device_ = &host_.open_device(device_choice());
    return *device_;
}

Client& Tool::client() {
    if (!client_) client_ = std::make_unique<Client>(device(), host_.exchange_clock());
    return *client_;
}

EventTable Tool::event_table(const Progress& progress) {
    // --fresh passes over the host's kept table. The host is told of an upload either way, so that
    // it learns what a fresh one found.
    if (!options.fresh)
        if (const EventTable* kept = host_.kept_table()) return *kept;
    const EventTable table = client().upload(progress);
    host_.table_uploaded(table);
    return table;
}

void Tool::progress(const std::string& what, int done, int total, double seconds_each) {
    // The host hears of the progress even when no progress line is wanted, as that test comes
    // later, in progress_text. 3 of 10 at 2.5 s each leaves 17.5, shown as 18 s.
    host_.progress_made(what, done, total);
    const long left = std::lround((total - done) * seconds_each);
    progress_text(std::to_string(done) + " of " + std::to_string(total) + " " + what + ", " +
                  std::to_string(left) + " s left");
}

void Tool::progress_text(const std::string& text) {
    if (!host_.progress_wanted()) return;
    // Set before the text goes elsewhere, so progress_done clears the line there too.
    progress_shown_ = true;
    if (host_.progress_elsewhere(text)) return;
    // Back to the line's start, the new words, the rest of an older, longer line erased.
    err_ << "\r" << PROGRAM << ": " << text << "\033[K" << std::flush;
}

// Does nothing unless a progress line is showing, so it may be called on every way out, and more
// than once.
void Tool::progress_done() {
    if (!progress_shown_) return;
    progress_shown_ = false;
    if (host_.progress_elsewhere("")) return;
    // Clears the line, so a message that follows starts clean.
    err_ << "\r\033[K" << std::flush;
}

namespace {
// NAMES_FILE puts these names on an option and NAMED_FILES looks for them; they must differ from
// each other and from the name of any other validator on such an option.
constexpr const char* READS = "halvo-reads-file";
constexpr const char* WRITES = "halvo-writes-file";

// CLI11 answers an unknown validator name by throwing, so the exception is simply the "no".
bool marked(CLI::Option& option, const char* name) {
    try {
        option.get_validator(name);
        return true;
    } catch (const CLI::OptionNotFound&) {
        return false;
    }
}
} // namespace

CLI::Option* NAMES_FILE(CLI::Option* option, bool writes) {
    // A validator that lets every value through and says nothing in the help: only its name
    // marks the option.
    return option->check(CLI::Validator([](const std::string&) { return std::string(); }, "",
                                        writes ? WRITES : READS));
}

// Gathers the command's own files first, then those of its chosen sub-commands, by recursion.
// Options not given on the line are skipped, so a default value is not listed, and "-" or an empty
// value names no file. A name given twice is listed twice.
std::vector<NamedFile> NAMED_FILES(CLI::App& chosen) {
    std::vector<NamedFile> files;
    for (CLI::Option* option : chosen.get_options()) {
        if (option->count() == 0) continue;
        const bool reads = marked(*option, READS), writes = marked(*option, WRITES);
        if (!reads && !writes) continue;
        for (const std::string& value : option->results())
            if (!value.empty() && value != "-") files.push_back({value, writes});
    }
    for (CLI::App* sub : chosen.get_subcommands()) {
        auto more = NAMED_FILES(*sub);
        files.insert(files.end(), more.begin(), more.end());
    }
    return files;
}

// `args` holds the words after the program's name. The order matters: parse, check the options,
// read the config, then `first`, the daemon and the handler, each relying on what came before. A
// ToolError becomes a message and its exit code; another kind of exception from the config or a
// handler passes to the caller.
int RUN_CP290(const std::vector<std::string>& args, const std::vector<CommandList>& tables,
              Host& host, std::ostream& out, std::ostream& err) {
    Tool tool(host, out, err);
    CLI::App app{"Programs and controls an X-10 CP-290 home-automation interface from scripts, "
                 "cron and other programs.",
                 PROGRAM};
    app.require_subcommand(1);
    // Lets a global option follow the command, as in `scenes --json`. CLI11 copies the setting
    // into a sub-command when it is created, so this must come before the commands are added.
    app.fallthrough();
    app.set_version_flag("--version", std::string(PROGRAM) + " " HALVO_VERSION);
    GlobalOptions& o = tool.options;
    app.add_option("--device", o.device,
                   "the serial line of the CP-290 (else $CP290_DEVICE, "
                   "else 'device =' in the config file)");
    app.add_flag("--sim", o.sim, "use the built-in simulated CP-290");
    // Speed and wait are read as text and checked after the parse, so that a bad value is refused
    // in the tool's own words.
    std::string speed = "600";
    std::string wait;
    auto* state = app.add_option("--sim-state", o.sim_state, "the simulated CP-290's memory");
    auto* speed_option =
        app.add_option("--sim-speed", speed, "600: the simulated line at 600 baud; max: at once");
    auto* wait_option = app.add_option(
        "--wait", wait, "how long to wait for a line another program holds (default 30)");
    app.add_flag("--json", o.json, "machine output, where a command prints something");
    app.add_flag("--fresh", o.fresh,
                 "upload the event table even when the daemon (cp290 serve) keeps it");
    app.add_option("--config", o.config,
                   "the config file (default "
                   "$XDG_CONFIG_HOME/halvo/cp290.conf)");

    struct Chosen {
        CLI::App* sub;
        Handler handler;
        const Command* command;
    };
    std::vector<Chosen> handlers;
    // Must come after the global options above, which tell it which words are values.
    const std::string named = named_command(app, args);
    for (const CommandList& table : tables)
        for (const Command& command : table) {
            CLI::App* sub = app.add_subcommand(command.name, command.summary);
            if (command.name == named) // the others are never parsed: the line names another
                handlers.push_back({sub, command.define(*sub), &command});
            // Listed in the footer, by usage line; set after the definer, so that the
            // command's own sub-commands (schedule check, event set) are not hidden with it.
            sub->group("");
        }
    // Only the whole program's help lists the commands: a command's own help ends with its own.
    app.footer(usage_lines(tables));

    try {
        // CLI11 takes the words of a vector from its back, so they are handed over in reverse.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return EXIT_DONE;
    } catch (const CLI::CallForVersion&) {
        out << PROGRAM << " " HALVO_VERSION << "\n";
        return EXIT_DONE;
    } catch (const CLI::ParseError& bad) {
        // A mistyped command leaves its word over with no command chosen. This is tested first,
        // since the parser's own complaint would be that a command is missing.
        const auto left = app.remaining();
        if (app.get_subcommands().empty() && !left.empty())
            err << PROGRAM << ": unknown command '" << left.front() << "'\n";
        else
            err << PROGRAM << ": " << words_of(bad, app) << "\n";
        const std::string path = chosen_path(app);
        err << "Run 'cp290 " << (path.empty() ? "" : path + " ")
            << "--help' for the commands and their arguments.\n";
        return EXIT_USAGE;
    }
    if (speed != "600" && speed != "max") {
        err << PROGRAM << ": --sim-speed " << speed << ": expected 600 or max\n";
        return EXIT_USAGE;
    }
    if (wait_option->count() > 0) {
        try {
            o.wait_seconds = wait_seconds_of(wait);
        } catch (const ToolError& failure) {
            err << PROGRAM << ": " << failure.what() << "\n";
            return failure.code;
        }
    }
    // Counts, not values: `speed` starts as "600", so its text cannot tell whether the option was
    // given.
    if ((state->count() > 0 || speed_option->count() > 0) && !o.sim) {
        err << PROGRAM << ": --sim-state and --sim-speed are for the simulated CP-290 (--sim)\n";
        return EXIT_USAGE;
    }
    // Only a typed --device clashes; one from the environment or the config file is passed over by
    // device_choice.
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
        // With no path, neither given nor by default, the config stays as Tool built it.
        if (!path.empty()) {
            tool.config_path = path;
            tool.config_read = host.read_config(path);
            tool.config = LOAD_CONFIG(path, !o.config.empty(), tool.config_read);
        }
        for (const Chosen& chosen : handlers) {
            if (!chosen.sub->parsed()) continue;
            // Filled before `first` and the daemon call, so both can see which files the command
            // names.
            tool.named_files = NAMED_FILES(*chosen.sub);
            // Runs on the user's side before the command is handed over; a run that already serves
            // a client skips it.
            if (chosen.command->first && !host.serves_a_client())
                chosen.command->first(tool, *chosen.sub);
            // A value means the daemon ran the command and this is its exit code; no value means
            // it runs here.
            if (const auto code = host.run_in_daemon(chosen.sub->get_name(), args, tool)) {
                tool.progress_done();
                return *code;
            }
            // Here, not before: a command the daemon runs has its warnings from the daemon.
            for (const std::string& warning : tool.config.warnings)
                err << PROGRAM << ": " << warning << "\n";
            const int code = chosen.handler(tool);
            tool.progress_done();
            return code;
        }
        throw USAGE_ERROR("no command given");
    } catch (const ToolError& failure) {
        // Erases a progress line still showing, or the message would start at its end.
        tool.progress_done();
        err << PROGRAM << ": " << failure.what() << "\n";
        return failure.code;
    }
}

} // namespace halvo::tool
