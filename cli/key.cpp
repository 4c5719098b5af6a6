/*
 * Turns the key options in Args into one key string, trying in a fixed order: a line of standard
 * input for "--key -", the literal "--key" value, the first line of a key file, a hidden prompt on
 * a terminal, and last the caller's default key. Each way that fails sets error and an exit code
 * instead of falling through, except an empty answer at the prompt, which falls to the default.
 */
#include "cli/key.h"

#include <cstdio>

#include "cli/exit_codes.h"
#include "platform/platform.h"

namespace zelto::cli {
namespace {

// A key read from standard input or a file is one line; longer input is
// not a key.
constexpr size_t kMaxKeyInput = 65536;

// Reads one line byte by byte up to '\n' or end of input. Bytes past kMaxKeyInput are read and
// dropped, so the rest of an overlong line is consumed but not kept. Returns whether any byte
// came, so a bare "\n" returns true with an empty line, which the caller rejects.
bool read_stdin_line(std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kMaxKeyInput) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

}  // namespace

std::string first_line(const std::string& text) {
    // With no '\n', find gives npos and substr keeps the whole text; "abc\r\nxyz" gives "abc".
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int obtain_key(const Args& args, const std::string& prompt, const std::string& default_key, std::string& key,
               std::string& error) {
    key.clear();
    // "-" is checked before the literal value, so a key that is a single dash cannot be given with
    // --key.
    if (args.has_key && args.key == "-") {
        if (!read_stdin_line(key) || key.empty()) {
            error = "no key on standard input";
            return kExitUsage;
        }
        return kExitDone;
    }
    if (args.has_key) {
        key = args.key;
        return kExitDone;
    }
    if (args.has_key_file) {
        std::string text;
        // A file over kMaxKeyInput bytes is refused as a whole, not cut to its first line.
        if (!platform::read_file(platform::absolute_path(args.key_file), text) ||
            text.size() > kMaxKeyInput) {
            error = "cannot read the key file " + args.key_file;
            return kExitUsage;
        }
        key = first_line(text);
        if (key.empty()) {
            error = "the key file " + args.key_file + " has no key on its first line";
            return kExitUsage;
        }
        return kExitDone;
    }
    if (platform::is_terminal(0)) {
        const std::string shown = prompt + (default_key.empty() ? ": " : " (Enter for the default key): ");
        if (!platform::read_hidden_line(shown, key)) {
            error = platform::interrupted() ? "canceled" : "no key typed";
            return platform::interrupted() ? kExitCanceled : kExitUsage;
        }
        // An empty answer is not an error here: it falls through to the default key, or to the "no
        // key" error when there is none.
        if (!key.empty()) return kExitDone;
    }
    if (!default_key.empty()) {
        key = default_key;
        return kExitDone;
    }
    error = "no key: give --key-file FILE or --key -, or set a default key in Settings";
    return kExitUsage;
}

}  // namespace zelto::cli
