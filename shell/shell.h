// The desktop shell: everything between a loaded Node and the end of the
// process. Builds with the GTK window (shell_gtk.cpp) or without any window
// system (shell_none.cpp); the caller does not know which.
#pragma once

#include <string>

#include "shell/shown_node.h"

namespace zelto::shell {

struct ShellOptions {
    bool minimized = false;  // no splash; the window starts minimized
    bool headless = false;   // no window and no browser, whatever the display
};

// Starts the Node, then shows the splash and the main window with the page,
// or serves without a window (no display, --headless, no window system in
// this build, or the web view cannot be used). Installs the Node's pick,
// notify and quit callbacks where a window can serve them. Call on the main
// thread, once; ends the process: exit code 1 when the Node cannot start,
// else 0 when the window closes or SIGINT or SIGTERM arrives.
[[noreturn]] void run(ShownNode& node, const ShellOptions& options);

// The single-instance guard's handler for a later copy of the program: shows
// this copy's window (or the page again in the browser when the page lives
// there), and returns the page address, or an empty text before the Node
// has started. Any thread.
std::string answer_show_request(const std::string& activation_token);

}  // namespace zelto::shell
