#include "platform/posix/terminal/user_terminal.h"

#include "platform/h19_translator.h"
#include "platform/line_editor.h"
#include "platform/posix/process/cleanup.h"
#include "platform/posix/process/write_all.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

// <term.h> defines every capability name as a macro; these collide with ordinary words.
#undef lines
#undef columns
#undef bell
#undef cursor_address

namespace halvo::posix {

namespace {

constexpr char END_OF_INPUT = 0x1A;
constexpr char END_OF_INPUT_OR_LINE_END[] = "\x1a\n";

// What the resize handler needs. There is one user's terminal per process, so this is the only
// state that lives outside a Terminal object; the stop and the resume are the cleanup
// registry's (cleanup.h).
volatile std::sig_atomic_t g_resized = 0;
int g_wake[2] = {-1, -1};

void wake_reader() {
    if (g_wake[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(g_wake[1], &byte, 1);
    }
}

void install(int signal, void (*handler)(int), struct sigaction* old) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, old);
}

void on_resize(int) {
    int saved_errno = errno;
    g_resized = 1;
    wake_reader();
    errno = saved_errno;
}

bool make_wake_pipe() {
    if (::pipe(g_wake) != 0) return false;
    for (int fd : g_wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return true;
}

// Padding ("$<5>") is for terminals of the last century; tiparm leaves it in.
std::string strip_padding(const char* cap) {
    std::string s = cap;
    for (std::size_t at = s.find("$<"); at != std::string::npos; at = s.find("$<", at)) {
        std::size_t end = s.find('>', at);
        if (end == std::string::npos) break;
        bool padding = s.find_first_not_of("0123456789.*/", at + 2) == end;
        if (padding) {
            s.erase(at, end + 1 - at);
        } else {
            at += 2;
        }
    }
    return s;
}

std::string string_cap(const char* name) {
    char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
    return strip_padding(value);
}

bool terminal_size(int fd, int& rows, int& columns) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        columns = size.ws_col;
        return true;
    }
    int r = tigetnum("lines");
    int c = tigetnum("cols");
    if (r <= 0 || c <= 0) return false;
    rows = r;
    columns = c;
    return true;
}

} // namespace

struct Terminal::State {
    bool open = false;
    bool translating = false;
    int in_fd = -1;
    int out_fd = -1;
    bool keys_raw = false; // the keyboard is read key by key and echoed here
    termios saved{};
    int cleanup_slot = -1;
    TERMINAL* terminfo = nullptr;
    std::unique_ptr<H19Translator> translator;
    LineEditor editor;
    std::string out;       // terminal bytes not yet written
    std::string in;        // keyboard bytes read and not yet taken
    std::size_t taken = 0; // how much of `in` has been taken
    bool in_ended = false;
    bool handlers = false;
    unsigned resumes_seen = 0;
    int escape_ms = DEFAULT_ESCAPE_MS;
    struct sigaction old_winch {};

    void check_signals();
    void write_out();
    bool fill_input(int timeout_ms = -1);
    bool read_plain_line(std::string& line);
    bool read_edited_line(std::string& line);
};

void Terminal::State::check_signals() {
    if (!translating) return;
    const unsigned resumes = cleanup_resume_count();
    const bool continued = resumes != resumes_seen;
    const bool resized = g_resized != 0;
    if (!continued && !resized) return;
    resumes_seen = resumes;
    g_resized = 0;
    int rows = 0;
    int columns = 0;
    if (!terminal_size(out_fd, rows, columns)) return;
    translator->resize(rows, columns, out);
}

void Terminal::State::write_out() {
    if (out.empty()) return;
    write_all(out_fd, out);
    out.clear();
    if (translating) {
        cleanup_set_reset_bytes(out_fd, translator->reset());
    }
}

// Waits for keyboard bytes, or, while translating, for a signal to act on, at most `timeout_ms`
// (-1: no limit). False when the time passed with nothing to act on.
bool Terminal::State::fill_input(int timeout_ms) {
    if (in_ended) return true;
    if (taken == in.size()) {
        in.clear();
        taken = 0;
    }
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int count = handlers ? 2 : 1;
    const int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (ready == 0) return false;
    if (ready < 0) return true; // EINTR: look again
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
        // The flags tell what happened; the caller acts on them before it waits again.
        char drain[64];
        while (::read(g_wake[0], drain, sizeof drain) > 0) {
        }
        return true;
    }
    if (fds[0].revents == 0) return true;
    char buffer[4096];
    ssize_t n = ::read(in_fd, buffer, sizeof buffer);
    if (n > 0) {
        in.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        in_ended = true;
    }
    return true;
}

bool Terminal::State::read_plain_line(std::string& line) {
    for (;;) {
        // The end-of-input mark ends the line where it stands, as a line end would: the input
        // may stay open after it. The mark stays in the line, where the readers find it.
        std::size_t end = in.find_first_of(END_OF_INPUT_OR_LINE_END, taken);
        if (end != std::string::npos) {
            const bool mark = in[end] == END_OF_INPUT;
            line.assign(in, taken, end - taken + (mark ? 1 : 0));
            taken = end + 1;
            return true;
        }
        if (in_ended) {
            if (taken == in.size()) return false;
            line.assign(in, taken);
            taken = in.size();
            return true;
        }
        check_signals();
        write_out();
        fill_input();
    }
}

bool Terminal::State::read_edited_line(std::string& line) {
    for (;;) {
        std::string echo;
        while (taken < in.size()) {
            LineEditor::Key key = editor.key(in[taken++], echo);
            if (key == LineEditor::Key::MORE) continue;
            translator->feed(echo, out);
            write_out();
            line = editor.take_line();
            return key == LineEditor::Key::LINE;
        }
        if (!echo.empty()) translator->feed(echo, out);
        check_signals();
        write_out();
        if (in_ended) {
            editor.take_line();
            return false;
        }
        // A lone ESC is the Esc key, not the start of a cursor key's sequence, once nothing
        // follows it for a moment: the key typed after it then counts as itself.
        if (editor.escape_pending()) {
            if (!fill_input(escape_ms)) editor.escape_alone();
            continue;
        }
        fill_input();
    }
}

bool is_own_terminal(const std::string& path) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISCHR(named.st_mode)) return false;
    bool has_terminal = false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat own {};
        if (isatty(fd) != 1 || ::fstat(fd, &own) != 0) continue;
        has_terminal = true;
        if (own.st_rdev == named.st_rdev) return true;
    }
    // /dev/tty is the controlling terminal, whichever it is.
    struct stat controlling {};
    return has_terminal && ::stat("/dev/tty", &controlling) == 0 &&
           controlling.st_rdev == named.st_rdev;
}

Terminal::Terminal() : state_(std::make_unique<State>()) {}

Terminal::~Terminal() {
    restore();
}

bool Terminal::open(TerminalMode mode, int in_fd, int out_fd, std::string& error) {
    restore();
    State& s = *state_;
    const int escape_ms = s.escape_ms;
    s = State{};
    s.escape_ms = escape_ms;
    s.in_fd = in_fd;
    s.out_fd = out_fd;
    s.translating = mode == TerminalMode::AUTO && isatty(out_fd) == 1;
    if (!s.translating) {
        s.open = true;
        return true;
    }

    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
        error = "TERM is unset or \"dumb\": HALVO cannot draw its screen on this terminal";
        return false;
    }
    int status = 0;
    if (setupterm(nullptr, out_fd, &status) != 0) {
        error = std::string("no terminfo entry for TERM=") + term;
        return false;
    }
    s.terminfo = cur_term;
    TerminalCapabilities caps;
    std::string cup = string_cap("cup");
    caps.el = string_cap("el");
    if (cup.empty() || caps.el.empty()) {
        error = std::string("the terminal ") + term + " cannot address the cursor";
        del_curterm(s.terminfo);
        s.terminfo = nullptr;
        return false;
    }
    caps.cup = [cup](int row, int column) { return std::string(tiparm(cup.c_str(), row, column)); };
    caps.rev = string_cap("rev");
    caps.sgr0 = string_cap("sgr0");
    if (caps.sgr0.empty()) caps.rev.clear(); // reverse video that cannot be turned off
    caps.bel = string_cap("bel");
    caps.ind = string_cap("ind");
    std::string csr = string_cap("csr");
    if (!csr.empty())
        caps.csr = [csr](int top, int bottom) {
            return std::string(tiparm(csr.c_str(), top, bottom));
        };

    int rows = 0;
    int columns = 0;
    if (!terminal_size(out_fd, rows, columns)) {
        error = std::string("the size of the terminal ") + term + " is unknown";
        del_curterm(s.terminfo);
        s.terminfo = nullptr;
        return false;
    }
    if (std::string problem = terminal_size_problem(rows, columns); !problem.empty()) {
        error = problem;
        del_curterm(s.terminfo);
        s.terminfo = nullptr;
        return false;
    }
    s.translator = std::make_unique<H19Translator>(std::move(caps), rows, columns);

    if (isatty(in_fd) == 1 && tcgetattr(in_fd, &s.saved) == 0) {
        termios raw = s.saved;
        // Keys one by one, unechoed, so that what the user types is echoed when it is read;
        // Ctrl-C and Ctrl-Z keep their signals. Ctrl-\ is switched off: its core dump would
        // leave the terminal in this state.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
        raw.c_lflag |= ISIG;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw.c_cc[VQUIT] = _POSIX_VDISABLE;
        if (tcsetattr(in_fd, TCSADRAIN, &raw) == 0) {
            s.keys_raw = true;
            s.cleanup_slot = cleanup_remember_terminal(in_fd, s.saved, raw);
            LineEditor::Controls controls;
            controls.erase = static_cast<char>(s.saved.c_cc[VERASE]);
            controls.kill = static_cast<char>(s.saved.c_cc[VKILL]);
            controls.eof = static_cast<char>(s.saved.c_cc[VEOF]);
            s.editor = LineEditor(controls);
        }
    }

    // Ctrl-Z gives the terminal back and the resume takes it again (the cleanup registry);
    // the resume and a resize wake the reader to redraw.
    cleanup_install_stop_handlers();
    s.resumes_seen = cleanup_resume_count();
    if (make_wake_pipe()) {
        g_resized = 0;
        install(SIGWINCH, on_resize, &s.old_winch);
        cleanup_set_resume_wake(g_wake[1]);
        s.handlers = true;
    }

    s.open = true;
    s.translator->redraw(s.out);
    s.write_out();
    return true;
}

bool Terminal::open_standard(TerminalMode mode, std::string& error) {
    return open(mode, STDIN_FILENO, STDOUT_FILENO, error);
}

void Terminal::set_escape_timeout_ms(int milliseconds) {
    state_->escape_ms = milliseconds;
}

void Terminal::restore() {
    State& s = *state_;
    if (!s.open) return;
    if (s.translating) {
        s.check_signals();
        s.write_out();
        write_all(s.out_fd, s.translator->reset());
        cleanup_set_reset_bytes(s.out_fd, {});
    } else {
        s.write_out();
    }
    if (s.handlers) {
        sigaction(SIGWINCH, &s.old_winch, nullptr);
        cleanup_set_resume_wake(-1);
        ::close(g_wake[0]);
        ::close(g_wake[1]);
        g_wake[0] = g_wake[1] = -1;
        s.handlers = false;
    }
    if (s.keys_raw) {
        tcsetattr(s.in_fd, TCSADRAIN, &s.saved);
        if (s.cleanup_slot >= 0) cleanup_forget(s.cleanup_slot);
        s.keys_raw = false;
    }
    if (s.terminfo != nullptr) {
        del_curterm(s.terminfo);
        s.terminfo = nullptr;
    }
    s.open = false;
}

void Terminal::put(std::string_view bytes) {
    State& s = *state_;
    if (!s.open) return;
    if (s.translating) {
        s.check_signals();
        s.translator->feed(bytes, s.out);
    } else {
        s.out.append(bytes);
    }
    if (s.out.size() >= 16384) s.write_out();
}

void Terminal::flush() {
    State& s = *state_;
    if (!s.open) return;
    s.check_signals();
    s.write_out();
}

bool Terminal::read_line(std::string& line) {
    State& s = *state_;
    if (!s.open) return false;
    s.check_signals();
    s.write_out();
    return s.keys_raw ? s.read_edited_line(line) : s.read_plain_line(line);
}

} // namespace halvo::posix
