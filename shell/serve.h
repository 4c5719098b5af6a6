// What every shell shares: the page address, the answer to a failed start,
// serving without a window, and who answers a later copy's show request.
#pragma once

#include <string>

#include "shell/shown_node.h"

namespace zelto::shell {

// Shown in a message box when the window cannot host the page and the page
// opens in the browser instead: the window keeps the server running.
inline constexpr const char kBrowserNotice[] =
    "Zelto opened in your web browser because the WebKitGTK web view is not available.\n\n"
    "Keep this window open while you send or receive files.";

// Printed when the page opens in the browser and there is no window at all.
inline constexpr const char kBrowserNoticeNoWindow[] =
    "Zelto opened in your web browser because this copy of Zelto has no window.\n"
    "Keep Zelto running while you send or receive files.";

// "http://127.0.0.1:<port>/".
std::string page_address(int port);

// The text shown when the Node cannot start.
std::string start_failure_text(const std::string& error);

// Prints and logs the page address and makes it the answer to later copies.
// `on_show` runs (on the guard's thread) when a later copy asks to be shown;
// it may be null.
void publish_page_address(const std::string& address, void (*on_show)(const std::string& activation_token));

// Serves the page without a window until SIGINT or SIGTERM, then stops the
// node and exits 0. With `open_browser` the page opens in the default
// browser (again when a later copy asks) and `notice` is printed when it is
// not null.
[[noreturn]] void serve_without_window(ShownNode& node, const std::string& address, bool open_browser,
                                       const char* notice);

// Prints the failure and exits with code 1.
[[noreturn]] void exit_start_failure(const std::string& error);

// Stops the node, logs the end of the run and ends the process without
// running the destructors of static objects the shell's threads may use.
[[noreturn]] void end_process(ShownNode& node, int code);

}  // namespace zelto::shell
