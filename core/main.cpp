// Process entry: options, one copy per home folder, settings, the Node.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/instance_name.h"
#include "core/log.h"
#include "core/node.h"
#include "core/settings.h"
#include "platform/platform.h"

namespace {

int fail_start(const std::string& error) {
    std::fprintf(stderr, "Zelto could not start: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelto;
    // Before any thread exists, so that only the main thread takes them.
    platform::block_termination_signals();

    CommandLine options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (options.has_home && !platform::set_env("ZELTO_HOME", options.home)) {
        return fail_start("cannot set ZELTO_HOME");
    }

    // A second copy with the same home asks the first to show itself and
    // leaves before touching settings or ports. Without a window there is
    // nothing to show, so the request is ignored.
    if (!platform::take_single_instance(single_instance_name(home_dir()), nullptr)) return 0;

    platform::init_sockets();

    Settings settings;
    settings.load();
    if (options.port > 0) settings.port = options.port;

    Node node(std::move(settings));
    std::string error;
    if (!node.start(error)) return fail_start(error);

    std::string address = "http://127.0.0.1:" + std::to_string(node.bound_port()) + "/";
    std::printf("Zelto is running at %s\n", address.c_str());
    std::fflush(stdout);
    // There is no desktop window in this build: offer the page in the
    // browser when someone is sitting at a display.
    if (!options.headless && platform::has_display()) platform::open_with_desktop(address);

    platform::wait_for_termination_signal();
    log_line("Zelto stopped");
    // Detached threads still use the Node: leave without running destructors.
    std::fflush(nullptr);
    std::_Exit(0);
}
