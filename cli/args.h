// The program's command line: either the node's own options (start Zelto)
// or a client command word with its operands and options.
#pragma once

#include <string>
#include <vector>

namespace zelto::cli {

struct Args {
    // "send", "share", "devices", "transfers", "accept", "decline", "cancel", "pair",
    // "pairs", "help";
    // empty: start the node with the options below.
    std::string command;
    std::vector<std::string> operands;
    bool has_home = false;
    std::string home;  // "--home DIR"
    // The node's options (only without a command).
    int port = 0;            // "--port N", 1..65535; 0 when absent
    bool minimized = false;  // "--minimized"
    bool headless = false;   // "--headless"
    // The client's options.
    std::string to;  // "--to DEVICE"
    bool has_key = false;
    std::string key;  // "--key KEY"; "-" reads a line from standard input
    bool has_key_file = false;
    std::string key_file;  // "--key-file FILE"
    bool has_text = false;
    std::string text;  // "--text TEXT"; "-" reads standard input to its end
    bool has_into = false;
    std::string into;      // "--into DIR"
    bool json = false;     // "--json" (set even when the rest does not parse)
    bool no_wait = false;  // "--no-wait"
    std::string code;      // "--code CODE" (pair); "-" reads it from standard input
    bool help = false;     // "--help" or "-h"
};

// The command words.
bool is_command_word(const std::string& word);

// Reads the arguments after the program name. The first word that is not
// an option or an option's value is the command; options may stand before
// or after it, in any order, each checked against what the command takes
// (without a command: --home, --port, --minimized, --headless, --help).
// "--opt=value" and "--opt value" both work; "--" ends the options. False
// with `error` set (one line, naming the culprit, with the closest command
// or option when one is near) for an unknown command or option, an option
// the command does not take, a missing or bad value, or operands that do
// not fit. Touches nothing outside `out` and `error`.
bool parse_args(const std::vector<std::string>& args, Args& out, std::string& error);

// The entry of `candidates` a mistyped `word` most likely meant (a letter
// off, two swapped, a different case, or the start of exactly one of them);
// empty when none is that near.
std::string closest_word(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace zelto::cli
