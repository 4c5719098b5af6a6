#include "cli/cli.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/help.h"
#include "core/settings.h"
#include "json/json.h"
#include "platform/platform.h"

namespace zelto::cli {
namespace {

// Overwrites a key given on the command line in this process's own copy of
// its arguments, so that ps(1) shows it for as short a time as possible.
void hide_key_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* value = nullptr;
        if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            value = argv[++i];
        } else if (std::strncmp(argv[i], "--key=", 6) == 0) {
            value = argv[i] + 6;
        }
        if (value && std::strcmp(value, "-") != 0) std::memset(value, 'x', std::strlen(value));
    }
}

}  // namespace

int report_usage_error(const Args& args, const std::string& error) {
    std::fprintf(stderr, "zelto: %s (see %s)\n", error.c_str(), usage_hint(args.command).c_str());
    std::fflush(stderr);
    if (args.json) {
        JsonValue e = JsonValue::object();
        e["error"] = error;
        e["exitCode"] = kExitUsage;
        std::printf("%s\n", e.dump().c_str());
        std::fflush(stdout);
    }
    return kExitUsage;
}

int run(const Args& args, int argc, char** argv) {
    hide_key_arguments(argc, argv);
    if (args.command == "help" || args.help) {
        const std::string topic =
            args.command == "help" ? (args.operands.empty() ? "" : args.operands[0]) : args.command;
        std::fputs((topic.empty() ? general_help() : command_help(topic)).c_str(), stdout);
        return kExitDone;
    }
    // The same home folder the node would use, named by the same text, so
    // that its single-instance guard is found.
    if (args.has_home && !platform::set_env("ZELTO_HOME", args.home)) {
        std::fprintf(stderr, "zelto: cannot set ZELTO_HOME\n");
        return kExitFailed;
    }
    const std::string home = home_dir();
    platform::init_sockets();
    if (args.command == "send" || args.command == "accept" || args.command == "pair" ||
        args.command == "share")
        platform::catch_interrupts();
    if (args.command == "send") return run_send(args, home);
    if (args.command == "share") return run_share(args, home);
    if (args.command == "devices") return run_devices(args, home);
    if (args.command == "transfers") return run_transfers(args, home);
    if (args.command == "accept") return run_accept(args, home);
    if (args.command == "decline") return run_decline(args, home);
    if (args.command == "pair") return run_pair(args, home);
    if (args.command == "pairs") return run_pairs(args, home);
    return run_cancel(args, home);
}

}  // namespace zelto::cli
