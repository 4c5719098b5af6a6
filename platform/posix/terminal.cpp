// The terminal, for the command-line client: is a stream a terminal, how
// wide is it, and reading a key without showing it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int /*signal*/) { g_interrupted = 1; }

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A line of a typed key is never longer than this.
constexpr size_t kMaxHiddenLine = 4096;

}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

int terminal_columns(int fd) {
    winsize ws{};
    if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

bool read_hidden_line(const std::string& prompt, std::string& line) {
    line.clear();
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    termios saved{};
    const bool have_termios = tcgetattr(fd, &saved) == 0;
    if (have_termios) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the line end still shows, so the next output starts a line
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    write_all(fd, prompt);
    bool ok = false;
    for (;;) {
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR && !g_interrupted) continue;
        if (n <= 0) break;
        if (c == '\n') {
            ok = true;
            break;
        }
        if (c != '\r' && line.size() < kMaxHiddenLine) line.push_back(c);
    }
    if (have_termios) tcsetattr(fd, TCSAFLUSH, &saved);
    if (!ok) write_all(fd, "\n");
    close(fd);
    if (!ok) line.clear();
    return ok;
}

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read at the terminal returns
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

}  // namespace zelto::platform
