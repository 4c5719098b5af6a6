// The client's help texts.
#pragma once

#include <string>

namespace zelto::cli {

// The overview ("zelto help", "zelto --help").
std::string general_help();

// The help of one command ("zelto help send", "zelto send --help"); the
// overview for an unknown word.
std::string command_help(const std::string& command);

// Where the help for a usage error is: "'zelto help send'", or
// "'zelto --help'" without a command.
std::string usage_hint(const std::string& command);

}  // namespace zelto::cli
