/*
 * Gives GUI tests a throwaway desktop. Desktop starts a virtual X server and a private session bus
 * as children, which report their display number and bus address back through pipes. It then
 * launches programs with that environment and drives them through command-line X tools run by
 * popen. WaylandDesktop does the same for a headless compositor in a private runtime dir. Image
 * holds a screenshot as packed RGB bytes for pixel checks. NotificationService answers desktop
 * notification calls on a given bus from its own GLib loop thread and records each one.
 */
#include "tests/shell/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "base/thread_annotations.h"
#include "tests/support/node_process.h"

#ifndef ZELTO_SCREENSHOT_DIR
// Screenshot folder, relative to the working dir, used when the build defines no other.
#define ZELTO_SCREENSHOT_DIR "screenshots"
#endif

namespace zelto::test {

namespace {

// Bound, in ms, for Xvfb and the bus to report back, and for weston's socket to appear (200 polls
// of 100 ms).
constexpr int kStartTimeoutMs = 20000;

// Starts `argv` with `fd` kept open for it (as its number); the child's own
// output goes nowhere.
// In a child: ends it with the test, even when the test dies first.
void die_with_parent() { prctl(PR_SET_PDEATHSIG, SIGTERM); }

// Returns the child's pid, or -1 if fork fails. In the child, stdin, stdout and stderr point at
// /dev/null, and close-on-exec is cleared on fd so the number passed in argv is still open after
// exec. Exit code 127 marks a failed exec.
pid_t spawn_with_fd(const std::vector<std::string>& argv, int fd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    die_with_parent();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    fcntl(fd, F_SETFD, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Reads one line from `fd` within the time-out.
std::string read_line(int fd, int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line;
}

// Signals the child, then reaps it so no zombie is left. Setting pid to -1 makes a second call a
// no-op. Pids of zero or below are skipped, which covers a failed fork's -1.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Uses the shell's command -v, which succeeds only for a name found on PATH or a builtin.
bool have(const char* tool) {
    return run_command(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Packs a pixel as 0xRRGGBB: bytes 0x12, 0x34, 0x56 give 0x123456. Points outside the image read
// as 0, the same as black.
uint32_t Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// Counts the distinct colours in r. Any part of r that lies outside the image adds black as one
// colour.
size_t Image::colours_in(const Rect& r) const {
    std::set<uint32_t> seen;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) seen.insert(at(x, y));
    return seen.size();
}

// Counts pixels whose red, green and blue each differ from colour by at most tolerance. With
// tolerance 8, 0x102030 is near 0x182838, each channel off by 8, but not near 0x192838.
size_t Image::count_near(const Rect& r, uint32_t colour, int tolerance) const {
    size_t n = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            uint32_t c = at(x, y);
            bool near = true;
            for (int shift : {16, 8, 0}) {
                int d = static_cast<int>((c >> shift) & 0xff) - static_cast<int>((colour >> shift) & 0xff);
                near = near && d <= tolerance && d >= -tolerance;
            }
            n += near;
        }
    }
    return n;
}

std::string screenshot_dir() { return ZELTO_SCREENSHOT_DIR; }

// Stops launched programs before the bus and the X server they use.
Desktop::~Desktop() {
    for (pid_t& pid : programs_) stop(pid);
    stop(bus_);
    stop(xvfb_);
}

// Returns false with why set when a tool is missing or a server reports nothing. A failed pipe
// returns false with why left unchanged.
bool Desktop::start(std::string& why) {
    for (const char* tool : {"Xvfb", "xdotool", "xprop", "import", "dbus-daemon"}) {
        if (!have(tool)) {
            why = std::string(tool) + " is not installed (scripts/install-deps.sh shell-tests)";
            return false;
        }
    }
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Xvfb writes its chosen display number to the inherited fd once it is ready, so no number has
    // to be picked in advance.
    xvfb_ = spawn_with_fd({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                           "-nolisten", "tcp", "-noreset"},
                          fds[1]);
    // The parent closes its write end so read_line sees end of file, not a timeout, if the child
    // exits without writing.
    close(fds[1]);
    std::string number = read_line(fds[0], kStartTimeoutMs);
    close(fds[0]);
    if (number.empty()) {
        why = "Xvfb did not start";
        return false;
    }
    // A reply of "99" becomes the display ":99".
    display_ = ":" + number;

    if (pipe(fds) != 0) return false;
    // The bus prints its address as one line to the inherited fd. That line is all later programs
    // need to join the bus.
    bus_ = spawn_with_fd(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(fds[1])},
        fds[1]);
    close(fds[1]);
    bus_address_ = read_line(fds[0], kStartTimeoutMs);
    close(fds[0]);
    if (bus_address_.empty()) {
        why = "the session bus did not start";
        return false;
    }
    // Containers without user namespaces cannot run bubblewrap, which
    // WebKit's web process sandbox needs.
    sandbox_works_ = run_command("bwrap --ro-bind / / --dev /dev --proc /proc true >/dev/null 2>&1") == 0;
    std::filesystem::create_directories(screenshot_dir());
    return true;
}

// Starts argv as a child pointed at this display and bus, and records it so the destructor stops
// it. Returns false only when fork fails, not when exec does.
bool Desktop::launch(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        die_with_parent();
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    programs_.push_back(pid);
    return true;
}

// Environment for programs started elsewhere, such as a NodeProcess. The WebKit sandbox is turned
// off only when the bwrap check failed.
std::map<std::string, std::string> Desktop::env() const {
    std::map<std::string, std::string> env = {
        {"DISPLAY", display_},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
        {"GDK_BACKEND", "x11"},
        // No accessibility bus: it would outlive the test's session bus.
        {"NO_AT_BRIDGE", "1"}};
    if (!sandbox_works_) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    return env;
}

// Runs the command through the shell with this display set. stderr is dropped and only stdout is
// returned, "" if popen fails; the exit status is not seen.
std::string Desktop::run(const std::string& command) const {
    std::string full = "DISPLAY=" + display_ + " " + command + " 2>/dev/null";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// xdotool prints one decimal id for each visible window whose name matches. Ids are read until the
// first non-number.
std::vector<unsigned long> Desktop::windows(const std::string& title_regex) const {
    std::istringstream in(run("xdotool search --onlyvisible --name '" + title_regex + "'"));
    std::vector<unsigned long> found;
    unsigned long id = 0;
    while (in >> id) found.push_back(id);
    return found;
}

// Polls every 100 ms and returns the first match, or 0 at the deadline.
unsigned long Desktop::wait_window(const std::string& title_regex, int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<unsigned long> found = windows(title_regex);
        if (!found.empty()) return found.front();
        sleep_ms(100);
    }
    return 0;
}

// Returns true as soon as no visible window matches, and false if one still does at the deadline.
bool Desktop::wait_no_window(const std::string& title_regex, int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (windows(title_regex).empty()) return true;
        sleep_ms(100);
    }
    return false;
}

// Parses the KEY=value lines of xdotool's shell output. Fields whose key is absent keep Rect's
// defaults.
Rect Desktop::geometry(unsigned long window) const {
    Rect r;
    std::istringstream in(run("xdotool getwindowgeometry --shell " + std::to_string(window)));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        int value = std::atoi(line.c_str() + eq + 1);
        std::string key = line.substr(0, eq);
        if (key == "X") r.x = value;
        if (key == "Y") r.y = value;
        if (key == "WIDTH") r.width = value;
        if (key == "HEIGHT") r.height = value;
    }
    return r;
}

std::string Desktop::properties(unsigned long window) const {
    return run("xprop -id " + std::to_string(window));
}

// Parses the printed id as decimal, giving 0 when the output has no number.
unsigned long Desktop::focused_window() const {
    return std::strtoul(run("xdotool getwindowfocus -f").c_str(), nullptr, 10);
}

// windowfocus --sync waits until the window has focus before sending, so the keys do not reach the
// window focused before it.
void Desktop::keys(unsigned long window, const std::string& keys) const {
    run("xdotool windowfocus --sync " + std::to_string(window) + " key --delay 50 " + keys);
}

// text is placed inside single quotes in the shell command.
void Desktop::type_text(unsigned long window, const std::string& text) const {
    run("xdotool windowfocus --sync " + std::to_string(window) + " type --delay 20 '" + text + "'");
}

// Sends WM_DELETE_WINDOW inside a WM_PROTOCOLS client message, as a window manager does for its
// close button, so the program's own close handling runs. Each call opens a fresh connection, and
// XCloseDisplay flushes the queued event before closing.
void Desktop::ask_to_close(unsigned long window) const {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XCloseDisplay(d);
}

// Setting focus to None leaves no window focused. The call uses a short-lived connection, as
// ask_to_close does.
void Desktop::drop_focus() const {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return;
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
    XCloseDisplay(d);
}

// Captures the whole root window into screenshot_dir()/name.png, which stays on disk. It then
// copies the pixels into image as tightly packed RGB: each source pixel starts at y * stride + x *
// channels, and any alpha byte is dropped. Returns false, leaving image untouched, if the file
// cannot be loaded.
bool Desktop::screenshot(const std::string& name, Image& image) const {
    const std::string path = screenshot_dir() + "/" + name + ".png";
    run("import -window root " + path);
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!shot) return false;
    image.width = gdk_pixbuf_get_width(shot);
    image.height = gdk_pixbuf_get_height(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            uint8_t* q = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
    g_object_unref(shot);
    return true;
}

// Removes the runtime dir after the compositor is stopped, ignoring any error.
WaylandDesktop::~WaylandDesktop() {
    stop(weston_);
    if (!runtime_dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(runtime_dir_, ec);
    }
}

// mkdtemp fills in the XXXXXX in place. The child's environment names only the private runtime
// dir, with DISPLAY and WAYLAND_DISPLAY removed. The parent then polls for the socket file up to
// 200 times, 100 ms apart.
bool WaylandDesktop::start(std::string& why) {
    if (!have("weston")) {
        why = "weston is not installed (scripts/install-deps.sh shell-tests)";
        return false;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-wayland-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return false;
    runtime_dir_ = pattern;  // mkdtemp makes it 0700, as XDG_RUNTIME_DIR must be
    socket_ = "wayland-zelto-test";
    weston_ = fork();
    if (weston_ == 0) {
        die_with_parent();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execlp("weston", "weston", "--backend=headless-backend.so", ("--socket=" + socket_).c_str(),
               "--width=1600", "--height=1000", "--idle-time=0", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < kStartTimeoutMs / 100; ++i) {
        if (std::filesystem::exists(runtime_dir_ + "/" + socket_)) return true;
        sleep_ms(100);
    }
    why = "weston did not start";
    return false;
}

// Clients find the compositor by the socket name, which is looked up inside XDG_RUNTIME_DIR.
std::map<std::string, std::string> WaylandDesktop::env() const {
    return {{"WAYLAND_DISPLAY", socket_},
            {"XDG_RUNTIME_DIR", runtime_dir_},
            {"GDK_BACKEND", "wayland"},
            {"NO_AT_BRIDGE", "1"}};
}

namespace {

// Introspection data for the two methods the service answers. Notify takes the standard arguments
// (app name, replaced id, icon, summary, body, actions, hints, timeout) and returns an id.
constexpr char kNotificationsXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "</interface></node>";

}  // namespace

// Shared by the caller and the loop thread through state_. notes is the only member both of them
// touch, hence the mutex.
struct NotificationService::State {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    Mutex mutex;
    std::vector<Note> notes GUARDED_BY(mutex);
    guint32 next_id = 1;  // loop thread only
};

// The quit is queued on the loop's own context so it takes effect on the loop thread. join then
// waits for that thread to release the bus before the loop and context are freed.
NotificationService::~NotificationService() {
    if (!state_) return;
    g_main_context_invoke(
        state_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop);
    if (state_->thread.joinable()) state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    delete state_;
}

// Blocks until the thread reports whether it registered the object and owns the notification name.
// ready may be captured by reference because every path calls set_value before the future is read,
// and the thread never touches ready after that.
bool NotificationService::start(const std::string& bus_address) {
    state_ = new State;
    std::promise<bool> ready;
    std::future<bool> ready_future = ready.get_future();
    state_->thread = std::thread([this, bus_address, &ready] {
        State* st = state_;
        // Making this context the thread default means method calls for the object registered
        // below are dispatched to it, and so to this thread's loop.
        g_main_context_push_thread_default(st->context);
        // The flags make the connection authenticate as a client and register with the bus, which
        // a connection must do before it can own a name.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            bus_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = bus ? g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr) : nullptr;
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
                State* state = static_cast<State*>(data);
                // Only GetCapabilities and Notify are declared, so any other call that reaches
                // here is Notify.
                if (g_strcmp0(method, "GetCapabilities") == 0) {
                    const gchar* caps[] = {"body", "body-markup", "actions", nullptr};
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
                    return;
                }
                const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
                // Null pointers skip the replaced id, actions, hints and timeout. The &s strings
                // are borrowed from params and stay valid only during this call.
                g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, &icon, &title, &body, nullptr,
                              nullptr, nullptr);
                {
                    MutexLock lock(state->mutex);
                    state->notes.push_back({app, icon, title, body});
                }
                // Replies with a new id, starting at 1 and rising by one for each notification.
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", state->next_id++));
            },
            nullptr,
            nullptr,
            {}};
        bool ok = info &&
                  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                                    info->interfaces[0], &vtable, st, nullptr, nullptr) != 0;
        if (ok) {
            // Flag 4 asks not to be queued behind another owner. A reply of 1 means this
            // connection is now the primary owner; anything else makes start fail.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            guint32 result = 0;
            if (reply) g_variant_get(reply, "(u)", &result);
            if (reply) g_variant_unref(reply);
            ok = result == 1;  // primary owner
        }
        // Set before the loop runs, since the caller is waiting on it. g_main_loop_run returns
        // only after the destructor's quit.
        ready.set_value(ok);
        if (ok) g_main_loop_run(st->loop);
        if (info) g_dbus_node_info_unref(info);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(st->context);
    });
    return ready_future.get();
}

// Returns a copy made under the lock, so callers can read it while notifications keep arriving.
std::vector<NotificationService::Note> NotificationService::notes() {
    MutexLock lock(state_->mutex);
    return state_->notes;
}

// Polls every 50 ms and checks once more at the deadline, so a note that arrives during the last
// sleep still counts.
bool NotificationService::wait_for(size_t count, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (notes().size() >= count) return true;
        sleep_ms(50);
    }
    return notes().size() >= count;
}

}  // namespace zelto::test
