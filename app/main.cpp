// Process entry: the command line (a client command, or the node's own
// options), one copy per home folder, settings, the Node; the shell takes
// it from there.
#include <cstdio>
#include <string>
#include <vector>

#include "app/shell_node.h"
#include "cli/args.h"
#include "cli/cli.h"
#include "core/instance_name.h"
#include "core/settings.h"
#include "node/node.h"
#include "platform/platform.h"
#include "shell/shell.h"

int main(int raw_argc, char** raw_argv) {
    using namespace zelto;
    // UTF-8 arguments whatever the system hands main.
    std::vector<std::string> arguments = platform::program_arguments(raw_argc, raw_argv);
    std::vector<char*> argv_utf8;
    for (std::string& argument : arguments) argv_utf8.push_back(argument.data());
    argv_utf8.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());
    char** argv = argv_utf8.data();
    // A mistyped command or option ends here, before anything binds a port
    // or reads the home folder.
    cli::Args options;
    std::string usage_error;
    const bool parsed =
        cli::parse_args(std::vector<std::string>(argv + 1, argv + argc), options, usage_error);
    // Commands, help and errors print; so does a node without a window.
    if (!parsed || !options.command.empty() || options.help || options.headless)
        platform::use_parent_console();
    if (!parsed) return cli::report_usage_error(options, usage_error);
    if (!options.command.empty()) return cli::run(options, argc, argv);
    // Before any thread exists, so that only the thread waiting for them
    // takes them.
    platform::block_termination_signals();

    if (options.has_home && !platform::set_env("ZELTO_HOME", options.home)) {
        std::fprintf(stderr, "Zelto could not start: cannot set ZELTO_HOME\n");
        return 1;
    }

    // A second copy with the same home asks the first to show itself and
    // leaves before touching settings or ports, saying where the first
    // copy's page is (it may run without a window).
    std::string running_at;
    if (!platform::take_single_instance(single_instance_name(home_dir()), shell::answer_show_request,
                                        running_at)) {
        platform::use_parent_console();
        if (running_at.empty()) {
            std::printf("Zelto is already running for this home folder.\n");
        } else {
            std::printf("Zelto is already running at %s\n", running_at.c_str());
        }
        return 0;
    }

    platform::init_sockets();

    Settings settings;
    settings.load();
    if (options.port > 0) settings.port = options.port;

    // The Node lives until the process ends; the shell never returns.
    Node node(std::move(settings));
    ShellNode shown(node);
    shell::ShellOptions shell_options;
    shell_options.minimized = options.minimized;
    shell_options.headless = options.headless;
    shell::run(shown, shell_options);
}
