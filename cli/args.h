// The client's command line: a command word, its operands and options.
#pragma once

#include <string>
#include <vector>

namespace zelto::cli {

struct Args {
    std::string command;  // "send", "devices", "transfers", "accept", "decline", "cancel", "help"
    std::vector<std::string> operands;
    bool has_home = false;
    std::string home;  // "--home DIR"
    std::string to;    // "--to DEVICE"
    bool has_key = false;
    std::string key;  // "--key KEY"; "-" reads a line from standard input
    bool has_key_file = false;
    std::string key_file;  // "--key-file FILE"
    bool has_into = false;
    std::string into;  // "--into DIR"
    bool json = false;     // "--json"
    bool no_wait = false;  // "--no-wait"
    bool help = false;     // "--help" or "-h"
};

// The command words.
bool is_command_word(const std::string& word);

// Reads the arguments after the program name: options before the command
// (only "--home"), the command, then its operands and options in any order.
// "--opt=value" and "--opt value" both work; "--" ends the options. False
// with `error` set for an unknown command or option, an option the command
// does not take, a missing value, or operands that do not fit.
bool parse_args(const std::vector<std::string>& args, Args& out, std::string& error);

}  // namespace zelto::cli
