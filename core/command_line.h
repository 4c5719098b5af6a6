// The program's command-line options.
#pragma once

#include <string>
#include <vector>

namespace zelto {

struct CommandLine {
    bool has_home = false;
    std::string home;    // "--home DIR"
    int port = 0;        // "--port N"; 0 when absent or not usable
    bool minimized = false;  // "--minimized" anywhere
    bool headless = false;   // "--headless" anywhere
};

// Reads the arguments after the program name. "--home" and "--port" take the
// next argument (a trailing option has no value and is ignored); later
// occurrences win; other arguments are skipped. "--minimized" and
// "--headless" count wherever they stand, even as another option's value.
// A port outside 1..65535 is dropped so the configured port applies.
CommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace zelto
