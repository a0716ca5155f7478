/*
 * Turns the command line into a set of host devices, runs the program on them and puts everything
 * back. halvo_launch() reads the options first and ends at once on an error, --help or --version,
 * before a line is borrowed or a signal handler installed. It then borrows the serial line from a
 * daemon or starts the simulator, whose pseudo-terminal stands in for the device path, so both
 * cases meet in one SerialLine. The terminal comes next, and HALVO() runs on Ports that point at
 * objects on this function's stack. The undoing has a fixed order, with the held errors written
 * only after the terminal is restored.
 */
#include "main/launcher.h"

#include "context/context.h"
#include "platform/posix/daemon/line_borrow.h"
#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/files/event_files.h"
#include "platform/posix/files/state_paths.h"
#include "platform/posix/printer/printer.h"
#include "platform/posix/process/cleanup.h"
#include "platform/posix/process/pause.h"
#include "platform/posix/process/write_all.h"
#include "platform/posix/serial/serial_line.h"
#include "platform/posix/sim_host/sim_host.h"
#include "platform/posix/terminal/user_terminal.h"
#include "shell/halvo.h"
#include "tool/serve/wire.h"

#include <exception>
#include <memory>
#include <string_view>

namespace halvo::posix {

const char* const LAUNCH_USAGE =
    "Usage: halvo [--aux DEVICE] [--printer DEST] [--terminal auto|h19]\n"
    "             [--sim-state FILE] [--sim-speed 600|max]\n"
    "       halvo --help | --version\n"
    "Programs and controls an X-10 CP-290 home-automation interface.\n"
    "\n"
    "  --aux DEVICE       the serial line of the CP-290, e.g. /dev/ttyUSB0 or a\n"
    "                     /dev/serial/by-id/ name; without it the built-in simulated\n"
    "                     CP-290 is used\n"
    "  --printer DEST     where printed event lists go: a file, appended to, or\n"
    "                     '|COMMAND' to pipe each list to a command (default: '|lp')\n"
    "  --terminal MODE    auto: draw the screen for this terminal when standard output\n"
    "                     is one (the default); h19: pass the H19 bytes through\n"
    "  --sim-state FILE   the simulated CP-290's memory (default:\n"
    "                     $XDG_STATE_HOME/halvo/cp290.state or\n"
    "                     ~/.local/state/halvo/cp290.state)\n"
    "  --sim-speed SPEED  600: the simulated line runs at the CP-290's 600 baud (the\n"
    "                     default); max: as fast as it goes\n"
    "  --help             show this text\n"
    "  --version          show the version\n";

namespace {

// A bad option and an unusable device share code 2, so a calling script can tell them apart only
// by the message.
constexpr int EXIT_BAD_USAGE = EXIT_NO_DEVICE;

// How the reports name the built-in simulator's line, whose pseudo-terminal means nothing to
// the user.
constexpr const char* SIMULATOR_NAME = "the built-in simulated CP-290";

// Standard error shares the user's terminal with the screen the program draws: the reports are
// kept until the screen has been given back, and then written below it.
struct HeldErrors : TextOutput {
    // Grows without limit until release(); nothing is shown while the program runs.
    std::string text;
    void put(std::string_view bytes) override { text.append(bytes); }
    // Must come after the terminal is restored. The text is cleared once written, so a second call
    // does not repeat the reports.
    void release() {
        write_standard_error(text);
        text.clear();
    }
};

// Tries one option in both spellings, "--aux X" and "--aux=X". The result is false only for an
// error; an argument that is some other option gives true with matched false, so the caller must
// look at both. For "--aux=/dev/ttyS0" the name has 5 characters, arg[5] is '=', and the value
// starts at 6.
bool value_option(std::string_view arg, std::string_view name, int& i, int argc, char** argv,
                  std::string& value, bool& matched, std::string& error) {
    matched = false;
    if (arg == name) {
        matched = true;
        if (i + 1 >= argc) {
            error = "option '" + std::string(name) + "' needs a value";
            return false;
        }
        // Moves the caller's own index on, so that its loop does not read the value as the next
        // argument.
        value = argv[++i];
    } else if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
               arg[name.size()] == '=') {
        matched = true;
        value = std::string(arg.substr(name.size() + 1));
    } else {
        return true;
    }
    // Reached by both spellings, so "--aux=" and an empty next argument are refused alike. A
    // matched option therefore has at least one character in its value.
    if (value.empty()) {
        error = "option '" + std::string(name) + "' needs a value";
        return false;
    }
    return true;
}

} // namespace

// Goes through the arguments once, from left to right; an option given twice keeps its last value.
// --help and --version only set a flag and the reading goes on, so a bad option after them is
// still an error. On false, options may already hold the values read before the bad one.
bool parse_launch_options(int argc, char** argv, LaunchOptions& options, std::string& error) {
    bool simulator_option = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        std::string value;
        bool matched = false;
        if (!value_option(arg, "--aux", i, argc, argv, value, matched, error)) return false;
        if (matched) {
            // The line would be the user's own keyboard and screen.
            if (is_own_terminal(value)) {
                error = "option '--aux' names this program's own terminal, " + value;
                return false;
            }
            options.aux = value;
            continue;
        }
        if (!value_option(arg, "--printer", i, argc, argv, value, matched, error)) return false;
        if (matched) {
            // Reading value[0] is fine because value_option() refuses empty values. The search
            // starts after the bar: "|lp" finds a character at 1 and passes, while "|" or "|  "
            // finds none and is refused.
            if (value[0] == '|' && value.find_first_not_of(" \t", 1) == std::string::npos) {
                error = "option '--printer' names no command after '|'";
                return false;
            }
            options.printer = value;
            continue;
        }
        if (!value_option(arg, "--terminal", i, argc, argv, value, matched, error)) return false;
        if (matched) {
            if (value == "auto") {
                options.terminal = TerminalMode::AUTO;
            } else if (value == "h19") {
                options.terminal = TerminalMode::H19;
            } else {
                error = "option '--terminal' takes auto or h19, not '" + value + "'";
                return false;
            }
            continue;
        }
        if (!value_option(arg, "--sim-state", i, argc, argv, value, matched, error)) return false;
        if (matched) {
            options.sim_state = value;
            simulator_option = true;
            continue;
        }
        if (!value_option(arg, "--sim-speed", i, argc, argv, value, matched, error)) return false;
        if (matched) {
            if (value != "600" && value != "max") {
                error = "option '--sim-speed' takes 600 or max, not '" + value + "'";
                return false;
            }
            options.sim_paced = value == "600";
            simulator_option = true;
            continue;
        }
        // A lone "-" and an empty argument are too short to be options and are reported as
        // unexpected arguments.
        if (arg.size() > 1 && arg[0] == '-')
            error = "unknown option '" + std::string(arg) + "'";
        else
            error = "unexpected argument '" + std::string(arg) + "'";
        return false;
    }
    // Checked after the loop, so that the conflict is found whichever option comes first.
    if (!options.aux.empty() && simulator_option) {
        error = "options '--sim-state' and '--sim-speed' are for the simulated CP-290, not with "
                "'--aux'";
        return false;
    }
    return true;
}

namespace {

// A daemon (`cp290 serve`) that serves the line finishes its exchange and lends it; daemons of
// other lines (a house may have several interfaces, each with its daemon), or none, leave the
// line as it is. False with the reason when the daemon of the line would not lend it.
bool borrow_from_daemon(const std::string& aux, LineBorrow& borrowed, std::string& error) {
    constexpr int LEND_LIMIT_MS = 120'000; // the daemon's exchange in progress may be an upload
    const std::string request = serve::encode_request(serve::BorrowRequest{device_identity(aux)});
    // Each socket is asked in turn until a daemon lends the line or an answer ends the search.
    // Running out of sockets counts as success: no daemon holds the line, and it can be opened
    // directly.
    for (const std::string& socket : daemon_socket_paths()) {
        std::string answer;
        bool no_daemon = false;
        if (!borrowed.ask(socket, request, answer, LEND_LIMIT_MS, no_daemon, error)) {
            // Nobody answers at this socket, which is no failure; the next one may have a daemon.
            if (no_daemon) continue;
            error = "cannot borrow " + aux + " from its daemon (cp290 serve): " + error;
            return false;
        }
        const auto got = serve::parse_answer(answer, error);
        // The borrow stays open in the caller's LineBorrow, which has to live as long as the line
        // is in use.
        if (got && got->lent) return true;
        // Nothing was lent, so this exchange is ended before the same object asks the next daemon
        // or the function fails.
        borrowed.give_back();
        // A daemon that names what it serves, without lending, belongs to another line. An answer
        // that cannot be parsed, or that names nothing, is treated as a refusal below.
        if (got && !got->serves.empty()) continue;
        // Only the first line of the daemon's message is kept, to make a one-line report. Without
        // a newline find() gives npos, and substr() then takes the whole text.
        error = "the daemon (cp290 serve) would not lend " + aux + ": " +
                (got ? got->outcome.err.substr(0, got->outcome.err.find('\n')) : error);
        return false;
    }
    return true;
}

} // namespace

// Each early return has to undo by hand or by destructor what was set up before it; the full
// sequence at the end is reached only once the terminal is open.
int halvo_launch(int argc, char** argv) {
    LaunchOptions options;
    std::string error;
    if (!parse_launch_options(argc, argv, options, error)) {
        write_standard_error("halvo: " + error + "\n");
        write_standard_error(LAUNCH_USAGE);
        return EXIT_BAD_USAGE;
    }
    if (options.help) {
        write_standard_output(LAUNCH_USAGE);
        return EXIT_NORMAL;
    }
    if (options.version) {
        write_standard_output("halvo " HALVO_VERSION "\n");
        return EXIT_NORMAL;
    }

    // Installed before the borrow, the simulator and the terminal, so that a signal during any of
    // these steps already finds the handlers in place.
    cleanup_install_signal_handlers();
    cleanup_on_terminate("halvo: internal error, stopped\n", EXIT_INTERNAL);

    LineBorrow borrowed; // the line a daemon lent, given back however the program ends
    if (!options.aux.empty() && !borrow_from_daemon(options.aux, borrowed, error)) {
        write_standard_error("halvo: " + error + "\n");
        return EXIT_NO_DEVICE;
    }

    // Stays null when a real device is named; the later tests of sim rely on this to tell the two
    // cases apart.
    std::unique_ptr<SimHost> sim;
    std::string aux_path = options.aux;
    if (aux_path.empty()) {
        SimHostOptions sim_options;
        sim_options.state_file = options.sim_state;
        if (sim_options.state_file.empty()) {
            // The default place is the program's own: its folders are made, private to the
            // user. A place the user names must exist.
            sim_options.state_file = default_sim_state(error);
            sim_options.make_directories = true;
            if (sim_options.state_file.empty()) {
                write_standard_error("halvo: " + error + "\n");
                return EXIT_NO_DEVICE;
            }
        }
        sim_options.paced = options.sim_paced;
        sim = std::make_unique<SimHost>();
        if (!sim->start(sim_options, error)) {
            write_standard_error("halvo: cannot start the simulated CP-290: " + error + "\n");
            return EXIT_NO_DEVICE;
        }
        // From here on aux_path is never empty, and the code below opens the simulator's line the
        // same way as a real one.
        aux_path = sim->device_path();
    }

    Terminal terminal;
    if (!terminal.open_standard(options.terminal, error)) {
        // The simulator is already running at this point and is stopped before the message is
        // written.
        if (sim) sim->stop();
        write_standard_error("halvo: " + error + "\n");
        return EXIT_NO_DEVICE;
    }

    HeldErrors errors;
    SerialLine line(aux_path, SerialOptions{}, sim ? SIMULATOR_NAME : "");
    PrintDestination printer(options.printer);
    DiskFiles files;
    // The report's pause redraws the screen at once when the window is resized or the program
    // resumes.
    SleepPause pause(&terminal);
    // Holds plain pointers to the locals above, which must therefore outlive the call to HALVO().
    Ports ports;
    ports.console = &terminal;
    ports.errors = &errors;
    ports.keyboard = &terminal;
    ports.aux = &line;
    ports.printer = &printer;
    ports.files = &files;
    ports.pause = &pause;

    // Replaced when HALVO() returns and also when a std::exception is caught. The catch does not
    // return, so a fault goes through the same undoing as a normal end.
    int code = EXIT_STOPPED;
    try {
        Context ctx = MAKE_CONTEXT(ports);
        code = HALVO(ctx);
    } catch (const std::exception& fault) {
        // Every expected end is the program's own; this is a fault of it (an index out of
        // range), not an end of the input.
        errors.put(std::string("halvo: internal error, stopped: ") + fault.what() + "\n");
        code = EXIT_INTERNAL;
    }

    // The order matters: the line is closed while the simulator still serves its other end, and
    // the terminal is restored before the held errors are released, or they would land in the
    // drawn screen. The cleanup comes last, after the ordinary stops.
    line.close();
    terminal.restore();
    if (sim) sim->stop();
    errors.release();
    cleanup_run();
    return code;
}

} // namespace halvo::posix
