/*
 * Turns the arguments after the program name into a CommandLine. A first pass lets "--home" and
 * "--port" take the argument after them, and a second pass checks every argument for the two
 * flags, even one already taken as a value.
 */
#include "core/command_line.h"

#include <cstdlib>

#include "core/settings.h"

namespace zelto {

namespace {

// Like a C integer conversion: leading blanks, a sign, leading digits; 0
// when there are none.
long leading_integer(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at kMaxPort + 1 stops long from overflowing however many digits follow, while
        // keeping the value out of range, so "99999999999999999999" still ends as port 0.
        if (value > kMaxPort) value = kMaxPort + 1;  // saturate: too big either way
    }
    return negative ? -value : value;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--home" && has_value) {
            cl.has_home = true;
            cl.home = args[++i];
        } else if (args[i] == "--port" && has_value) {
            long port = leading_integer(args[++i]);
            if (port > 0) cl.port = port <= kMaxPort ? static_cast<int>(port) : 0;
        }
    }
    for (const std::string& arg : args) {
        if (arg == "--minimized") cl.minimized = true;
        if (arg == "--headless") cl.headless = true;
    }
    return cl;
}

}  // namespace zelto
