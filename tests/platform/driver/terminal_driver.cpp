// Plays the session of terminal_script.h through the real Terminal on standard input and output,
// for the end-to-end test that runs it in a tmux pane.
//
//   halvo_terminal_driver DIR
//
// The lines read go to DIR/lines, one per line ("<end>" for the end of input), and a failure to
// open the terminal to DIR/error; its process id goes to DIR/pid. At each stage where the test
// looks at the screen the driver creates DIR/at-STAGE and waits until the test opens the FIFO
// DIR/go.
#include "platform/driver/terminal_script.h"
#include "platform/posix/terminal/user_terminal.h"

#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;

void checkpoint(const std::string& stage) {
    std::ofstream(g_dir + "/at-" + stage).put('\n');
    int fd = ::open((g_dir + "/go").c_str(), O_RDONLY);
    if (fd < 0) return;
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    using namespace halvo;
    if (argc != 2) {
        std::cerr << "usage: halvo_terminal_driver DIR\n";
        return 2;
    }
    g_dir = argv[1];
    posix::Terminal terminal;
    std::string error;
    if (!terminal.open(posix::TerminalMode::AUTO, 0, 1, error)) {
        std::ofstream(g_dir + "/error") << error << '\n';
        return 2;
    }
    std::ofstream(g_dir + "/pid") << getpid() << '\n';
    std::vector<std::string> lines;
    auto read = [&] {
        std::string line;
        lines.push_back(terminal.read_line(line) ? line : "<end>");
    };
    auto show = [&](const std::string& bytes) {
        terminal.put(bytes);
        terminal.flush();
    };

    show(script::status_screen());
    read();
    show(script::invalid_report());
    // The program is busy: what the user types now waits, unechoed, for the next read.
    checkpoint("report");
    pollfd keys{0, POLLIN, 0};
    poll(&keys, 1, -1);
    show(script::report_erased());
    read();
    checkpoint("typed");
    show(script::event_page());
    read();
    show(script::event_list_end());
    read();
    show(script::scrolling_text());
    checkpoint("scrolled");
    show("\x1by1" + script::at(1, 1) + script::CLEAR);
    terminal.restore();

    std::ofstream out(g_dir + "/lines");
    for (const std::string& line : lines) out << line << '\n';
    return 0;
}
