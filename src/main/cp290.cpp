// `cp290`: the CP-290 from scripts, cron and other programs. The commands of every companion
// tool are listed here, one table per folder.
#include "main/launcher.h"
#include "platform/posix/cleanup.h"
#include "tool/cli/commands.h"
#include "tool/cli/posix_host.h"
#include "tool/schedule/commands/schedule_commands.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    using namespace halvo::tool;
    // A signal during a command gives the line back as it was found before the process ends.
    halvo::posix::cleanup_install_signal_handlers();
    PosixHostOptions options;
    int code = EXIT_DEVICE;
    try {
        PosixHost host(options);
        const std::vector<CommandList> tables = {TOOL_COMMANDS(), SCHEDULE_COMMANDS()};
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
