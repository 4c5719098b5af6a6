// The command-line client: "zelto send", "zelto devices", ... drive this
// user's running node through its local API, as the page does.
#pragma once

#include <string>

#include "cli/args.h"

namespace zelto::cli {

// Reports a usage error from parse_args: one line on standard error
// naming it and where help is; with --json also {"error","exitCode"} on
// standard output. Returns kExitUsage.
int report_usage_error(const Args& args, const std::string& error);

// Runs the client command of `args` (parsed from argv) and returns the
// process's exit code (exit_codes.h). argv is kept to hide a key given on
// the command line from other users.
int run(const Args& args, int argc, char** argv);

}  // namespace zelto::cli
