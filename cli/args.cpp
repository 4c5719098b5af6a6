#include "cli/args.h"

#include <algorithm>
#include <cstring>

namespace zelto::cli {
namespace {

struct CommandShape {
    const char* name;
    const char* options;  // the options it takes, space-separated, each between spaces
    size_t min_operands;
    size_t max_operands;
};

constexpr size_t kMany = static_cast<size_t>(-1);

constexpr CommandShape kCommands[] = {
    {"send", " --to --key --key-file --json ", 1, kMany},
    {"devices", " --json ", 0, 0},
    {"transfers", " --json ", 0, 0},
    {"accept", " --key --key-file --into --no-wait --json ", 1, 1},
    {"decline", " --json ", 1, 1},
    {"cancel", " --json ", 1, 1},
    {"help", " ", 0, 1},
};

const CommandShape* find_shape(const std::string& word) {
    for (const CommandShape& shape : kCommands) {
        if (word == shape.name) return &shape;
    }
    return nullptr;
}

bool takes_value(const std::string& option) {
    return option == "--home" || option == "--to" || option == "--key" || option == "--key-file" ||
           option == "--into";
}

bool is_flag(const std::string& option) {
    return option == "--json" || option == "--no-wait" || option == "--help" || option == "-h";
}

void store(Args& out, const std::string& option, const std::string& value) {
    if (option == "--home") {
        out.has_home = true;
        out.home = value;
    } else if (option == "--to") {
        out.to = value;
    } else if (option == "--key") {
        out.has_key = true;
        out.key = value;
    } else if (option == "--key-file") {
        out.has_key_file = true;
        out.key_file = value;
    } else if (option == "--into") {
        out.has_into = true;
        out.into = value;
    } else if (option == "--json") {
        out.json = true;
    } else if (option == "--no-wait") {
        out.no_wait = true;
    } else {
        out.help = true;
    }
}

}  // namespace

bool is_command_word(const std::string& word) { return find_shape(word) != nullptr; }

bool parse_args(const std::vector<std::string>& args, Args& out, std::string& error) {
    out = Args();
    const CommandShape* shape = nullptr;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool looks_like_option = !options_ended && arg.size() > 1 && arg[0] == '-';
        if (!looks_like_option) {
            if (!shape) {
                shape = find_shape(arg);
                if (!shape) {
                    error = "unknown command '" + arg + "'";
                    return false;
                }
                out.command = arg;
            } else {
                out.operands.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        std::string option = arg;
        std::string value;
        bool inline_value = false;
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        if (!takes_value(option) && !is_flag(option)) {
            error = "unknown option '" + option + "'";
            return false;
        }
        // Before the command only "--home" (and help) may stand.
        const bool allowed = option == "--home" || option == "--help" || option == "-h" ||
                             (shape && std::strstr(shape->options, (" " + option + " ").c_str()));
        if (!allowed) {
            error = shape ? "'" + out.command + "' takes no option '" + option + "'"
                          : "option '" + option + "' before the command";
            return false;
        }
        if (takes_value(option)) {
            if (!inline_value) {
                if (i + 1 >= args.size()) {
                    error = "option '" + option + "' needs a value";
                    return false;
                }
                value = args[++i];
            }
            if (value.empty() && option != "--key") {
                error = "option '" + option + "' needs a value";
                return false;
            }
        } else if (inline_value) {
            error = "option '" + option + "' takes no value";
            return false;
        }
        store(out, option, value);
    }
    if (!shape) {
        if (out.help) {
            out.command = "help";
            return true;
        }
        error = "no command given";
        return false;
    }
    if (out.help) return true;  // "zelto send --help" needs nothing else
    if (out.operands.size() < shape->min_operands || out.operands.size() > shape->max_operands) {
        if (out.command == "send") {
            error = "name the files or folders to send";
        } else if (shape->max_operands == 1 && shape->min_operands == 1) {
            error = "'" + out.command + "' takes one transfer id";
        } else {
            error = "'" + out.command + "' takes no operands";
        }
        return false;
    }
    if (out.command == "send" && out.to.empty()) {
        error = "name the receiving device with --to DEVICE";
        return false;
    }
    if (out.has_key && out.has_key_file) {
        error = "give either --key or --key-file, not both";
        return false;
    }
    if (out.command == "help" && !out.operands.empty() && !is_command_word(out.operands[0])) {
        error = "no help for '" + out.operands[0] + "': not a command";
        return false;
    }
    return true;
}

}  // namespace zelto::cli
