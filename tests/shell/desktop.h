// Test support for the desktop window: a virtual X display (Xvfb) with a
// session bus of its own, and the tools that look at it and act on it
// (xdotool, ImageMagick's import, Xlib).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelto::test {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A screenshot held as 8-bit RGB.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // The colour at (x, y) as 0xRRGGBB.
    uint32_t at(int x, int y) const;
    // How many different colours the rectangle holds.
    size_t colours_in(const Rect& r) const;
    // How many pixels of the rectangle are within `tolerance` of `colour`.
    size_t count_near(const Rect& r, uint32_t colour, int tolerance) const;
};

class Desktop {
  public:
    static constexpr int kScreenWidth = 1600;
    static constexpr int kScreenHeight = 1000;

    Desktop() = default;
    ~Desktop();  // stops the display and the bus
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Starts Xvfb on a free display and a session bus. False with the
    // reason when a tool is missing or does not come up.
    bool start(std::string& why);

    // What a program needs to use this desktop: DISPLAY, the session bus
    // and, where bubblewrap cannot run here, WebKit's switch for its web
    // process sandbox.
    std::map<std::string, std::string> env() const;
    const std::string& bus_address() const { return bus_address_; }

    // Starts a program on this display; it is stopped with the desktop.
    bool launch(const std::vector<std::string>& argv);

    // Runs a shell command against this display; returns its standard output.
    std::string run(const std::string& command) const;

    // Visible windows whose title matches the regular expression.
    std::vector<unsigned long> windows(const std::string& title_regex) const;
    // Waits (bounded) for one; 0 when none appeared.
    unsigned long wait_window(const std::string& title_regex, int timeout_ms) const;
    // Waits (bounded) until no visible window matches.
    bool wait_no_window(const std::string& title_regex, int timeout_ms) const;

    Rect geometry(unsigned long window) const;
    std::string properties(unsigned long window) const;  // xprop's text
    unsigned long focused_window() const;

    // Types keys (xdotool key syntax) into `window` after giving it the focus.
    void keys(unsigned long window, const std::string& keys) const;
    void type_text(unsigned long window, const std::string& text) const;

    // Asks the window to close, as a window manager's close button does
    // (WM_DELETE_WINDOW).
    void ask_to_close(unsigned long window) const;
    // Takes the keyboard focus away from every window.
    void drop_focus() const;

    // Takes a screenshot of the whole screen into the screenshot folder as
    // `name`.png and loads it. False when it could not be taken.
    bool screenshot(const std::string& name, Image& image) const;

  private:
    std::vector<pid_t> programs_;
    pid_t xvfb_ = -1;
    pid_t bus_ = -1;
    std::string display_;
    std::string bus_address_;
    bool sandbox_works_ = true;
};

// A Wayland compositor without a screen (weston's headless backend).
class WaylandDesktop {
  public:
    WaylandDesktop() = default;
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // False with the reason when weston is missing or does not come up.
    bool start(std::string& why);
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR and GDK_BACKEND for a client.
    std::map<std::string, std::string> env() const;

  private:
    pid_t weston_ = -1;
    std::string runtime_dir_;
    std::string socket_;
};

// A stand-in for the desktop's notification service on a session bus:
// records every notification and answers like the real one.
class NotificationService {
  public:
    struct Note {
        std::string app, icon, title, body;
    };
    NotificationService() = default;
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // Connects to the bus and takes the service's name; false on failure.
    bool start(const std::string& bus_address);
    std::vector<Note> notes();
    // Waits (bounded) until `count` notifications have come.
    bool wait_for(size_t count, int timeout_ms);

  private:
    struct State;
    State* state_ = nullptr;
};

// The folder the screenshots go to (inside the build folder).
std::string screenshot_dir();

}  // namespace zelto::test
