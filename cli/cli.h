// The command-line client: "zelto send", "zelto devices", ... drive this
// user's running node through its local API, as the page does.
#pragma once

namespace zelto::cli {

// Whether the arguments name a client command (the first argument after an
// optional "--home DIR" is a command word, "help", "--help" or "-h").
// Anything else is left to the node's own options.
bool is_command(int argc, char** argv);

// Runs the command and returns the process's exit code (exit_codes.h).
int run(int argc, char** argv);

}  // namespace zelto::cli
