// Where the client takes a transfer key from.
#pragma once

#include <string>

#include "cli/args.h"

namespace zelto::cli {

// Fills `key` from "--key KEY", "--key -" (a line of standard input),
// "--key-file FILE" (its first line) or, without them, a prompt on the
// terminal that does not show what is typed; Enter alone, or no terminal,
// takes `default_key`. Returns an exit code: kExitDone, kExitUsage (no key,
// or the file cannot be read) or kExitCanceled (Ctrl-C at the prompt), with
// `error` set. The key is never printed.
int obtain_key(const Args& args, const std::string& prompt, const std::string& default_key, std::string& key,
               std::string& error);

// The first line of `text` without its line end.
std::string first_line(const std::string& text);

}  // namespace zelto::cli
