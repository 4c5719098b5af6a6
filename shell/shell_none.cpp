// The shell of a build without a window system: the node serves the page,
// which opens in the browser when someone sits at a display.
#include "platform/platform.h"
#include "shell/serve.h"
#include "shell/shell.h"

namespace zelto::shell {

void run(ShownNode& node, const ShellOptions& options) {
    std::string error;
    if (!node.start(error)) exit_start_failure(error);
    const bool browser = !options.headless && platform::has_display();
    serve_without_window(node, page_address(node.bound_port()), browser, kBrowserNoticeNoWindow);
}

}  // namespace zelto::shell
