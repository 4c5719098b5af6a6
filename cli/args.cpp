/*
 * Parses the client's and the node's command line against two fixed tables: kOptions says which
 * option names exist and whether each takes a value, and kCommands says, for each command word,
 * which options it accepts and how many operands. parse_args walks the arguments once, storing
 * values through store and collecting option names. It then checks those names against the
 * command's shape once the command word is known, since options may come before it. closest_word
 * ranks candidates by edit_distance, and suggestion turns its result into the "did you mean" hints
 * appended to errors.
 */
#include "cli/args.h"

#include <algorithm>
#include <cstring>

#include "core/settings.h"
#include "core/text.h"

namespace zelto::cli {
namespace {

// One entry per option name; takes_value decides whether parse_args consumes the next argument, or
// the text after '=', as its value.
struct OptionShape {
    const char* name;
    bool takes_value;
};

constexpr OptionShape kOptions[] = {
    {"--home", true},  {"--port", true},     {"--minimized", false}, {"--headless", false},
    {"--to", true},    {"--key", true},      {"--key-file", true},   {"--into", true},
    {"--json", false}, {"--no-wait", false}, {"--help", false},      {"-h", false},
    {"--text", true},  {"--code", true},
};

struct CommandShape {
    const char* name;
    // The options it takes besides --home and --help, each between spaces.
    const char* options;
    // Inclusive bounds on the operand count; kMany as the maximum means there is no upper limit in
    // practice.
    size_t min_operands;
    size_t max_operands;
};

// The largest size_t, so no operand count can exceed it.
constexpr size_t kMany = static_cast<size_t>(-1);

// The first entry, without a name, is starting the node.
constexpr CommandShape kCommands[] = {
    {"", " --port --minimized --headless ", 0, 0},
    // Files, or with --text none.
    {"send", " --to --text --key --key-file --json ", 0, kMany},
    {"share", " --json ", 1, kMany},
    {"devices", " --json ", 0, 0},
    {"transfers", " --json ", 0, 0},
    {"accept", " --key --key-file --into --no-wait --json ", 1, 1},
    {"decline", " --json ", 1, 1},
    {"cancel", " --json ", 1, 1},
    {"pair", " --code --json ", 1, 1},
    {"pairs", " --json ", 0, 0},
    {"help", " ", 0, 1},
};

// The longest port text read: five digits.
constexpr size_t kMaxPortDigits = 5;

// Linear lookup by exact, case-sensitive name; the empty string finds the first, nameless entry,
// which is why is_command_word rejects empty words before calling this.
const CommandShape* find_shape(const std::string& word) {
    for (const CommandShape& shape : kCommands) {
        if (word == shape.name) return &shape;
    }
    return nullptr;
}

const OptionShape* find_option(const std::string& name) {
    for (const OptionShape& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// Only named commands are offered as suggestions, so the nameless node entry never appears in a
// "did you mean".
std::vector<std::string> command_words() {
    std::vector<std::string> words;
    for (const CommandShape& shape : kCommands) {
        if (*shape.name) words.push_back(shape.name);
    }
    return words;
}

std::vector<std::string> option_names() {
    std::vector<std::string> names;
    for (const OptionShape& option : kOptions) names.push_back(option.name);
    return names;
}

// "; did you mean WORD?" when a near word exists, else nothing.
std::string suggestion(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string near = closest_word(word, candidates);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

// --home, --help and -h are accepted by every shape. Any other option, padded with spaces, is
// searched in the space-separated list, so " --key " does not match inside " --key-file ".
bool takes_option(const CommandShape& shape, const std::string& option) {
    if (option == "--home" || option == "--help" || option == "-h") return true;
    return std::strstr(shape.options, (" " + option + " ").c_str()) != nullptr;
}

// 1..65535 written in plain digits; 0 otherwise.
int read_port(const std::string& text) {
    // The length is checked before any digit is added, so a 20-digit text is refused without the
    // int overflowing; "99999" passes this check but fails the kMaxPort bound below, and "0" ends
    // at 0, which callers read as invalid.
    if (text.empty() || text.size() > kMaxPortDigits) return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= kMaxPort ? value : 0;
}

// Writes one option into out; a later occurrence overwrites an earlier one, so "--port=1 --port
// 65535" ends with port 65535. Returns false only for a bad port.
bool store(Args& out, const std::string& option, const std::string& value, std::string& error) {
    if (option == "--home") {
        out.has_home = true;
        out.home = value;
    } else if (option == "--port") {
        out.port = read_port(value);
        if (out.port == 0) {
            error =
                "bad port '" + value + "' for --port: give a number from 1 to " + std::to_string(kMaxPort);
            return false;
        }
    } else if (option == "--minimized") {
        out.minimized = true;
    } else if (option == "--headless") {
        out.headless = true;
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
    } else if (option == "--text") {
        out.has_text = true;
        out.text = value;
    } else if (option == "--code") {
        out.code = value;
    } else if (option == "--json") {
        out.json = true;
    } else if (option == "--no-wait") {
        out.no_wait = true;
    } else {
        // The only known options that reach this branch are --help and -h.
        out.help = true;
    }
    return true;
}

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two neighbours each count one.
size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b; row and
    // column zero hold the cost of inserting or deleting everything.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // An adjacent swap costs one: for "sned" against "send" the last two letters match
            // crosswise, so that step costs 1 instead of 2, giving a distance of 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string closest_word(const std::string& word, const std::vector<std::string>& candidates) {
    // Words this short are too far from everything to guess at.
    constexpr size_t kMinGuessable = 2;
    // Up to this length one mistake is a typo; longer words may have two.
    constexpr size_t kShortWord = 4;
    // Only the typed word is lowered, so "DECLINE" matches "decline" at distance 0; candidates are
    // compared as given.
    const std::string typed = ascii_lower(word);
    if (typed.size() < kMinGuessable) return {};
    std::string best;
    // The threshold starts at the largest distance accepted: 1 for words of up to four characters,
    // 2 beyond. A tie is taken only while nothing has been found, so the earliest candidate within
    // reach wins unless a later one is strictly closer.
    size_t best_distance = typed.size() <= kShortWord ? 1 : 2;
    std::vector<std::string> starting_with;
    for (const std::string& candidate : candidates) {
        const size_t distance = edit_distance(typed, candidate);
        if (distance < best_distance || (distance == best_distance && best.empty())) {
            best = candidate;
            best_distance = distance;
        }
        // Prefix matches are collected for the fallback below: "trans" is 4 edits from
        // "transfers", beyond its threshold of 2, but it starts only that word. The fallback also
        // needs two characters after any leading dashes, so "--h" guesses nothing.
        if (candidate.compare(0, typed.size(), typed) == 0) starting_with.push_back(candidate);
    }
    // A near typo takes precedence over a prefix match.
    if (!best.empty()) return best;
    // "zelto trans" meant the one command that starts so.
    return starting_with.size() == 1 && typed.find_first_not_of('-') != std::string::npos &&
                   typed.size() - typed.find_first_not_of('-') >= kMinGuessable
               ? starting_with[0]
               : std::string();
}

bool is_command_word(const std::string& word) { return !word.empty() && find_shape(word) != nullptr; }

// out is reset first, so after a failed parse it holds only what this call set, such as json.
bool parse_args(const std::vector<std::string>& args, Args& out, std::string& error) {
    out = Args();
    // Known before anything else, so that even a usage error is told in JSON.
    for (const std::string& arg : args) {
        // The prescan stops at "--", since everything after it is an operand; "send x -- --json"
        // leaves json false.
        if (arg == "--") break;
        if (arg == "--json") out.json = true;
    }
    const CommandShape* shape = nullptr;
    std::vector<std::string> given;  // the options, checked once the command is known
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is never an option, so it becomes the command or an operand; after "--"
        // nothing counts as an option.
        const bool looks_like_option = !options_ended && arg.size() > 1 && arg[0] == '-';
        if (!looks_like_option) {
            // The first non-option word is the command; every later one is an operand, whatever
            // its text.
            if (!shape) {
                if (!is_command_word(arg)) {
                    error = "unknown command '" + arg + "'" + suggestion(arg, command_words());
                    return false;
                }
                shape = find_shape(arg);
                out.command = arg;
            } else {
                out.operands.push_back(arg);
            }
            continue;
        }
        // Only the first "--" ends options; later ones fail looks_like_option and become operands.
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        std::string option = arg;
        std::string value;
        bool inline_value = false;
        const size_t eq = arg.find('=');
        // Only long options split at '='; "-h=x" stays whole and is then reported as an unknown
        // option.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        const OptionShape* known = find_option(option);
        if (!known) {
            error = "unknown option '" + option + "'" + suggestion(option, option_names());
            return false;
        }
        if (known->takes_value) {
            if (!inline_value) {
                if (i + 1 >= args.size()) {
                    error = "option '" + option + "' needs a value";
                    return false;
                }
                // The next argument is taken even when it starts with a dash, so "--home -dir"
                // works; the check below refuses only values that are themselves option names.
                value = args[++i];
            }
            // "--home --headless" forgot the folder. A key may be any text.
            const bool is_option =
                find_option(value) != nullptr || find_option(value.substr(0, value.find('='))) != nullptr;
            // --key and --text are exempt, so "--key --json" makes the key "--json". An inline
            // value is refused only when empty: "--to=" fails but "--to=--key" passes.
            if ((value.empty() || (!inline_value && is_option)) && option != "--key" && option != "--text") {
                error = "option '" + option + "' needs a value";
                return false;
            }
        } else if (inline_value) {
            error = "option '" + option + "' takes no value";
            return false;
        }
        // Each option's name is recorded for the shape check after the loop, since the command
        // word may come only after it.
        if (!store(out, option, value, error)) return false;
        given.push_back(option);
    }
    // Without a command word, --help alone makes this a help request and skips every later check,
    // including whether the other options fit; otherwise the arguments start the node under the
    // nameless first shape.
    if (!shape) {
        if (out.help) {
            out.command = "help";
            return true;
        }
        shape = &kCommands[0];
    }
    // An option missing from the shape's list fails here; under the node shape the message points
    // to a command instead, as with "--json" alone.
    for (const std::string& option : given) {
        if (takes_option(*shape, option)) continue;
        error = *shape->name ? "'" + out.command + "' takes no option '" + option + "'"
                             : "option '" + option + "' goes with a command";
        return false;
    }
    if (out.help) return true;  // "zelto send --help" needs nothing else
    // Each shape's operand bounds decide, and the message is chosen by command: "accept" with no
    // id gives "'accept' takes one transfer id".
    if (out.operands.size() < shape->min_operands || out.operands.size() > shape->max_operands) {
        if (out.command == "send") {
            error = "name the files or folders to send";
        } else if (out.command == "share") {
            error = "name the files or folders to share";
        } else if (shape->max_operands == 1 && shape->min_operands == 1) {
            error = "'" + out.command + "' takes one transfer id";
        } else if (out.command == "help") {
            error = "'help' takes one command";
        } else {
            error = "'" + out.command + "' takes no operands";
        }
        return false;
    }
    // send needs exactly one of operands and --text: neither gives the files message, both give
    // the either-or message.
    if (out.command == "send" && out.operands.empty() != out.has_text) {
        error = out.has_text ? "give either files or --text, not both" : "name the files or folders to send";
        return false;
    }
    // Both would read the same standard input, so only one of them may use "-".
    if (out.has_text && out.text == "-" && out.has_key && out.key == "-") {
        error = "only one of --text and --key can read standard input";
        return false;
    }
    // This comes after the operand checks, so "send --to pc" gets the files message and "send x"
    // gets this one.
    if (out.command == "send" && out.to.empty()) {
        error = "name the receiving device with --to DEVICE";
        return false;
    }
    if (out.has_key && out.has_key_file) {
        error = "give either --key or --key-file, not both";
        return false;
    }
    // The help topic must be a real command; the shape has already limited it to one operand.
    if (out.command == "help" && !out.operands.empty() && !is_command_word(out.operands[0])) {
        error = "no help for '" + out.operands[0] + "': not a command" +
                suggestion(out.operands[0], command_words());
        return false;
    }
    return true;
}

}  // namespace zelto::cli
