// `cp290`: the CP-290 from scripts, cron and other programs. The commands of every companion
// tool are listed here, one table per folder.
#include "main/launcher.h"
#include "platform/posix/http/microhttpd_loader.h"
#include "platform/posix/mqtt/mosquitto_loader.h"
#include "platform/posix/process/cleanup.h"
#include "tool/cli/command_table.h"
#include "tool/cli/posix_host.h"
#include "tool/http/commands/http_serve.h"
#include "tool/http/commands/page_command.h"
#include "tool/mqtt/commands/mqtt_serve.h"
#include "tool/schedule/commands/schedule_commands.h"
#include "tool/serve/commands/serve_commands.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    using namespace halvo::tool;
    // A signal during a command gives the line back as it was found before the process ends.
    halvo::posix::cleanup_install_signal_handlers();
    PosixHostOptions options;
    // Every command goes to the daemon when one serves its device.
    options.daemon = ROUTE_TO_DAEMON;
    int code = EXIT_DEVICE;
    try {
        PosixHost host(options);
        std::vector<CommandList> tables = {TOOL_COMMANDS(), SCHEDULE_COMMANDS()};
        tables.push_back(
            SERVE_COMMANDS(tables, {MQTT_SERVE_EXTENSION(halvo::posix::load_mosquitto),
                                    HTTP_SERVE_EXTENSION(halvo::posix::load_microhttpd)}));
        // The page's address is this user's alone: read here, never asked of the daemon.
        tables.push_back(PAGE_COMMANDS());
        code = RUN_CP290(std::vector<std::string>(argv + 1, argv + argc), tables, host, std::cout,
                         std::cerr);
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "cp290: cannot write the output\n";
            code = EXIT_DEVICE;
        }
    } catch (const std::exception& fault) {
        std::cerr << "cp290: stopped: " << fault.what() << "\n";
        code = 70;
    }
    halvo::posix::cleanup_run();
    return code;
}
