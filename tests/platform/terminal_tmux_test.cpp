// The terminal end to end: the driver plays a session through the real Terminal in a tmux pane,
// tmux types the keys, and the pane's cells, attributes and cursor are compared with an H19
// screen model fed with the same stream and the echo that the keys must give.
#include "platform/driver/terminal_script.h"
#include "platform/h19_screen.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvo {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds each polling loop on its own, not the test as a whole. The loops leave as soon as their
// condition holds, so only a failing wait takes the full time.
constexpr auto DEADLINE = std::chrono::seconds(5);

// Gives back what the command wrote to standard output. The exit status is dropped, and a command
// that could not be started gives an empty string like a silent one, so callers judge by the text.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

// Takes off line ends only; blanks at the end stay, and row_text removes those itself.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Looks beside the running test binary, so the working directory does not matter but both programs
// must lie in one folder. On failure the path is empty and the test's access check stops it.
std::string driver_path() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    // readlink adds no terminating NUL, so the length has to come from its result.
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/')) + "/halvo_terminal_driver";
}

using Screen = std::vector<std::vector<H19Cell>>;

// capture-pane -e: the text with SGR sequences; attributes carry over from row to row, and a
// row stops after its last written cell.
Screen parse_capture(const std::string& text, int rows, int columns) {
    // Cells the capture does not reach keep the default H19Cell, the same value expected_cell
    // gives for places outside the model.
    Screen screen(rows, std::vector<H19Cell>(columns));
    bool reverse = false;
    int row = 0;
    int column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            // The search for the final byte starts behind the '[', which is itself in the set and
            // would otherwise end the sequence at once. For ESC [ 7 m at i = 0 it finds index 3,
            // and the parameters are "7".
            std::size_t end = text.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklm"
                                                 "nopqrstuvwxyz{|}~",
                                                 i + 2);
            if (end == std::string::npos) break;
            if (text[end] == 'm') {
                std::stringstream params(text.substr(i + 2, end - i - 2));
                std::string p;
                // ESC [ m has no parameters, so getline yields nothing and the loop below does not
                // run; the reset has to be done here.
                if (end == i + 2) reverse = false;
                // Parameters act in order: "0;7" leaves reverse on, "7;0" leaves it off. Others,
                // such as colours, are passed over because H19Cell is only given a character and
                // reverse.
                while (std::getline(params, p, ';')) {
                    if (p.empty() || p == "0" || p == "27") reverse = false;
                    if (p == "7") reverse = true;
                }
            }
            // Stops on the final byte; the loop's own ++i steps past it.
            i = end;
        } else if (c == '\n') {
            ++row;
            column = 0;
        } else if (row < rows && column < columns) {
            screen[row][column++] = H19Cell{c, reverse};
        }
    }
    return screen;
}

// What the pane must show for the model: rows 1 to 24 and the 25th line below them, or over
// row 24 on a 24-row pane while it is enabled.
H19Cell expected_cell(const H19Screen& s, int rows, int r, int c) {
    // r and c count from 0, the model's cells from 1. A pane widened to 100 columns must be blank
    // from column 81 on.
    if (c >= 80) return {};
    if (rows >= 25) {
        // On a pane of 25 rows or more, r = 0 to 23 are the model's rows 1 to 24, r = 24 is the
        // 25th line, and whatever lies below is blank.
        if (r < 24) return s.cell(r + 1, c + 1);
        if (r > 24) return {};
        return s.status_line_enabled() ? s.cell(25, c + 1) : H19Cell{};
    }
    if (r < 23) return s.cell(r + 1, c + 1);
    return s.status_line_enabled() ? s.cell(25, c + 1) : s.cell(24, c + 1);
}

// Puts a line of marks under the text, '^' for reverse, since two rows can differ in nothing but
// their attributes.
std::string describe(const std::vector<H19Cell>& row) {
    std::string text;
    std::string marks;
    for (const H19Cell& cell : row) {
        text += cell.ch;
        marks += cell.reverse ? '^' : ' ';
    }
    return "[" + text + "]\n [" + marks + "]";
}

// The state letter of /proc/PID/stat: R, S, T (stopped) ...
char process_state(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold blanks or ')', so the last ')' is
    // the one to count from: in "12 (a) b) T 1" the state is two characters behind it. A process
    // that is gone gives '?', which wait_for_state treats as not there yet.
    std::size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

bool wait_for_state(const std::string& pid, char state) {
    for (auto end = Clock::now() + DEADLINE; Clock::now() < end;) {
        if (process_state(pid) == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One pane to test. The height decides whether the 25th line has a row of its own or shares row
// 24; the width is fixed at 80 by TmuxPane.
struct PaneSetup {
    int rows;
    const char* term;
};

// Owns a tmux server and a scratch folder, through which test and driver keep step: files
// appearing there tell the test how far the session is, and a byte in the "go" FIFO lets the
// driver continue. The server is killed before the folder is removed, because the shell in the
// pane works in it.
class TmuxPane {
  public:
    explicit TmuxPane(const PaneSetup& setup) : rows_(setup.rows), columns_(80) {
        dir_ = test::SCRATCH_FOLDER("halvo-tmux");
        // A socket name of its own keeps the test away from the user's tmux server and from other
        // test processes. Setups of equal height share the name within a process, which works
        // because each pane's server is killed before the next test starts.
        socket_ = "halvo-test-" + std::to_string(getpid()) + "-" + std::to_string(setup.rows);
        // Without the status bar the pane gets the full height asked for. A pane that remains
        // after its program exits can still be asked for its scrolling region at the end. The
        // stream is a temporary, so the file is closed before tmux reads it.
        std::ofstream(dir_ + "/tmux.conf") << "set -g status off\n"
                                           << "set -g remain-on-exit on\n";
        mkfifo((dir_ + "/go").c_str(), 0600);
        term_ = setup.term;
    }
    ~TmuxPane() {
        tmux("kill-server");
        run("rm -rf '" + dir_ + "'");
    }

    const std::string& dir() const { return dir_; }

    // The arguments are pasted into a shell line, so callers quote them. Error messages are folded
    // into the output, which is why an empty string from start means success.
    std::string tmux(const std::string& args) {
        return run("tmux -L " + socket_ + " -f '" + dir_ + "/tmux.conf' " + args + " 2>&1");
    }

    // Runs the driver under a shell with job control, as a user would, so that Ctrl-Z stops it
    // and the shell's fg brings it back once the test creates DIR/resume.
    std::string start(const std::string& driver) {
        // A job stopped by Ctrl-Z gives status 148, that is 128 plus SIGTSTP's 20 on Linux, and
        // the loop then waits for "resume". It removes that file before fg, so a second stop would
        // wait for a new one. The final status is written under another name and moved into place,
        // so that whoever sees "status" finds it complete.
        std::ofstream(dir_ + "/run.sh")
            << "set -m\n"
            << driver << " " << dir_ << "\n"
            << "status=$?\n"
            << "while [ $status -eq 148 ]; do\n"
            << "  while [ ! -e " << dir_ << "/resume ]; do sleep 0.02; done\n"
            << "  rm " << dir_ << "/resume\n"
            << "  fg >/dev/null\n"
            << "  status=$?\n"
            << "done\n"
            << "echo $status >" << dir_ << "/status.new\n"
            << "mv " << dir_ << "/status.new " << dir_ << "/status\n";
        // The session is detached, so its size comes from -x and -y and not from a client. TERM is
        // set by env inside the pane, overriding the value tmux gives its programs.
        return tmux("new-session -d -s t -x 80 -y " + std::to_string(rows_) +
                    " 'env TERM=" + term_ + " bash --norc --noprofile " + dir_ + "/run.sh'");
    }

    std::string display(const std::string& format) {
        return trimmed(tmux("display-message -p -t t '" + format + "'"));
    }

    // Takes key names such as C-z, or -l and literal text. It returns without waiting for the
    // driver to read them, so the effect has to be polled for.
    void keys(const std::string& args) { tmux("send-keys -t t " + args); }

    // The stored size must follow the window, since compare lays out both the capture and the
    // model by it.
    void resize(int rows, int columns) {
        tmux("resize-window -t t -x " + std::to_string(columns) + " -y " + std::to_string(rows));
        rows_ = rows;
        columns_ = columns;
    }

    // Row `row` (from 1) of the pane as text, trailing blanks removed.
    std::string row_text(int row) {
        std::string text = tmux("capture-pane -p -t t -S " + std::to_string(row - 1) + " -E " +
                                std::to_string(row - 1));
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
        // empty.
        return trimmed(text.substr(0, text.find_last_not_of(" \n") + 1));
    }

    // Looks only for the name, so a file that is read right afterwards must be complete when it
    // appears.
    bool wait_for_file(const std::string& name) {
        for (auto end = Clock::now() + DEADLINE; Clock::now() < end;) {
            if (access((dir_ + "/" + name).c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Lets the driver go on from a stage.
    bool go() {
        for (auto end = Clock::now() + DEADLINE; Clock::now() < end;) {
            // Opening a FIFO for writing with O_NONBLOCK fails while nobody has it open for
            // reading, so the loop retries until the driver is there. A blocking open could hang
            // past the deadline.
            int fd = open((dir_ + "/go").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                char byte = 1;
                bool ok = write(fd, &byte, 1) == 1;
                close(fd);
                return ok;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Polls the pane until it shows the model cell for cell, with the cursor in place.
    ::testing::AssertionResult shows(const H19Screen& model) {
        // Mismatches are normal while the driver is still drawing, so only the last one is kept,
        // for the failure message. The model must already hold the final state of the stage.
        std::string problem;
        for (auto end = Clock::now() + DEADLINE; Clock::now() < end;) {
            problem = compare(model);
            if (problem.empty()) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << problem;
    }

  private:
    std::string compare(const H19Screen& model) {
        Screen pane = parse_capture(tmux("capture-pane -p -e -N -t t"), rows_, columns_);
        for (int r = 0; r < rows_; ++r) {
            std::vector<H19Cell> want(columns_);
            for (int c = 0; c < columns_; ++c) want[c] = expected_cell(model, rows_, r, c);
            if (pane[r] != want)
                return "row " + std::to_string(r + 1) + "\n pane  " + describe(pane[r]) +
                       "\n model " + describe(want);
        }
        // On a 24-row pane the 25th line is drawn over row 24, so a model cursor on row 25 is
        // expected there.
        int row = rows_ >= 25 ? model.cursor_row() : std::min(model.cursor_row(), 24);
        // tmux counts the cursor from 0, the model from 1: column 1, row 1 is "0 0".
        std::string cursor =
            std::to_string(model.cursor_column() - 1) + " " + std::to_string(row - 1);
        std::string shown = display("#{cursor_x} #{cursor_y}");
        if (shown != cursor) return "cursor at " + shown + ", the model has " + cursor;
        return {};
    }

    int rows_;
    int columns_;
    std::string dir_;
    std::string socket_;
    std::string term_;
};

class TerminalInTmux : public ::testing::TestWithParam<PaneSetup> {};

// Each stage feeds the model the script text the driver plays plus the echo of the keys, then
// polls the pane for equality. The model is never reset, so the stages depend on their order.
TEST_P(TerminalInTmux, PaneEqualsTheModelThroughASession) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    const PaneSetup setup = GetParam();
    std::string driver = driver_path();
    ASSERT_EQ(access(driver.c_str(), X_OK), 0) << driver;
    TmuxPane pane(setup);
    ASSERT_EQ(pane.start(driver), "");
    ASSERT_EQ(pane.display("#{pane_width}x#{pane_height}"), "80x" + std::to_string(setup.rows));
    const std::string region = "0 23"; // rows 1 to 24 on either pane

    H19Screen model;
    model.feed(script::status_screen());
    ASSERT_TRUE(pane.shows(model)) << "the status screen";
    EXPECT_EQ(pane.display("#{scroll_region_upper} #{scroll_region_lower}"), region);

    // Ctrl-Z: stopped with the whole screen as scrolling region; scribbled over meanwhile, and
    // drawn again from the model when continued.
    ASSERT_TRUE(pane.wait_for_file("pid"));
    std::ifstream pid_file(pane.dir() + "/pid");
    std::string pid;
    pid_file >> pid;
    pane.keys("C-z");
    ASSERT_TRUE(wait_for_state(pid, 'T'));
    // With 25 rows this is "0 24" and differs from the region before; with 24 rows both are "0
    // 23".
    EXPECT_EQ(pane.display("#{scroll_region_upper} #{scroll_region_lower}"),
              "0 " + std::to_string(setup.rows - 1));
    {
        // Written straight to the pane's terminal while the driver is stopped. Reverse video is
        // left on, so the redraw has to set its own attributes, and the block closes the stream
        // before the driver is resumed.
        std::ofstream tty(pane.display("#{pane_tty}"));
        tty << "\x1b[2J\x1b[5;5Hscribble\x1b[7m over the screen" << std::flush;
    }
    std::ofstream(pane.dir() + "/resume").put('\n');
    ASSERT_TRUE(pane.shows(model)) << "the status screen after the suspension";
    EXPECT_EQ(pane.display("#{scroll_region_upper} #{scroll_region_lower}"), region);

    // Resizing: a bigger window shows the same screen, a too small one says why.
    pane.resize(30, 100);
    ASSERT_TRUE(pane.shows(model)) << "the status screen at 100x30";
    pane.resize(20, 70);
    // The model cannot describe this screen, so only row 1 is polled; the check after the loop
    // reports what was there if the deadline passed.
    for (auto end = Clock::now() + DEADLINE;
         pane.row_text(1) != "terminal is 70x20; HALVO needs at least 80x24" && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pane.row_text(1), "terminal is 70x20; HALVO needs at least 80x24");
    pane.resize(setup.rows, 80);
    ASSERT_TRUE(pane.shows(model)) << "the status screen back at its size";

    // Typed while the line is read: DEL, BS and Ctrl-U edit it.
    pane.keys("-l ab");
    pane.keys("BSpace");
    pane.keys("-l 9");
    pane.keys("C-h");
    pane.keys("-l cd");
    pane.keys("C-u");
    pane.keys("-l xyz");
    pane.keys("Enter");
    // Each "\b \b" rubs out one character: "ab" becomes "a", "a9" becomes "a" again, and Ctrl-U
    // takes the three of "acd". What is left to read is "xyz".
    model.feed("ab\b \b9\b \bcd\b \b\b \b\b \bxyz\r\n");
    model.feed(script::invalid_report());
    // The driver must have finished its read before the next keys are typed, or they would be
    // echoed at once instead of held back.
    ASSERT_TRUE(pane.wait_for_file("at-report"));
    ASSERT_TRUE(pane.shows(model)) << "the invalid-input report";

    // Typed while the report is up: nothing shows until the next read, behind the new prompt.
    pane.keys("-l 7");
    pane.keys("Enter");
    ASSERT_TRUE(pane.go());
    model.feed(script::report_erased());
    model.feed("7\r\n");
    ASSERT_EQ(model.row_text(23), "Enter Selection:  >7");
    ASSERT_TRUE(pane.wait_for_file("at-typed"));
    ASSERT_TRUE(pane.shows(model)) << "the typed-ahead line";
    ASSERT_TRUE(pane.go());

    model.feed(script::event_page());
    ASSERT_TRUE(pane.shows(model)) << "a page of the event list";
    pane.keys("Enter");
    model.feed("\r\n");
    model.feed(script::event_list_end());
    ASSERT_TRUE(pane.shows(model)) << "the end of the event list";
    // End of input echoes nothing, so the model gets no text for this key.
    pane.keys("C-d");
    model.feed(script::scrolling_text());
    ASSERT_TRUE(pane.wait_for_file("at-scrolled"));
    ASSERT_TRUE(pane.shows(model)) << "the scrolled text with the 25th line";
    ASSERT_TRUE(pane.go());

    // The shell writes this file after the driver has exited, so the list of lines read below is
    // final.
    ASSERT_TRUE(pane.wait_for_file("status"));
    std::ifstream status_file(pane.dir() + "/status");
    std::string status;
    status_file >> status;
    EXPECT_EQ(status, "0");
    EXPECT_EQ(pane.display("#{scroll_region_upper} #{scroll_region_lower}"),
              "0 " + std::to_string(setup.rows - 1));
    std::ifstream lines(pane.dir() + "/lines");
    std::stringstream got;
    got << lines.rdbuf();
    // One entry for each read: the edited line, the line typed ahead, the bare Enter and the
    // Ctrl-D.
    EXPECT_EQ(got.str(), "xyz\n7\n\n<end>\n");
}

INSTANTIATE_TEST_SUITE_P(Panes, TerminalInTmux,
                         ::testing::Values(PaneSetup{25, "tmux-256color"},
                                           PaneSetup{24, "tmux-256color"}, PaneSetup{25, "screen"},
                                           PaneSetup{24, "xterm"}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here, so the
                             // dash is replaced: "80x25_tmux_256color".
                             std::string name =
                                 "80x" + std::to_string(info.param.rows) + "_" + info.param.term;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

} // namespace
} // namespace halvo
