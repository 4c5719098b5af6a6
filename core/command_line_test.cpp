/*
 * Runs parse_command_line over a table of argument lists, each paired with the value it must
 * produce for every field, and compares all five fields per case.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

TEST(CommandLineTest, ReadsOptionsAsTheProgramDoes) {
    struct Case {
        std::vector<std::string> args;
        bool has_home;
        std::string home;
        int port;
        bool minimized, headless;
    };
    // The port rows follow the leading-integer rule. "123abc" gives 123 and "  77" gives 77, while
    // "0", "abc" and "-5" are not positive and leave 0, and "65536" or a 20-digit number is past
    // the limit and also gives 0.
    const Case cases[] = {
        {{}, false, "", 0, false, false},
        {{"--home", "/tmp/a", "--port", "48000"}, true, "/tmp/a", 48000, false, false},
        {{"--port", "0"}, false, "", 0, false, false},
        {{"--port", "abc"}, false, "", 0, false, false},
        {{"--port", "123abc"}, false, "", 123, false, false},
        {{"--port", "  77"}, false, "", 77, false, false},
        {{"--port", "-5"}, false, "", 0, false, false},
        {{"--port", "65536"}, false, "", 0, false, false},
        {{"--port", "99999999999999999999"}, false, "", 0, false, false},
        {{"--port", "1", "--port", "2"}, false, "", 2, false, false},
        // An option's value is still looked at for the two flags.
        {{"--home", "--minimized"}, true, "--minimized", 0, true, false},
        {{"--headless", "--home"}, false, "", 0, false, true},  // trailing option has no value
        {{"stray", "--minimized", "--headless"}, false, "", 0, true, true},
        {{"--MINIMIZED"}, false, "", 0, false, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // The joined arguments name the failing row in the test output, since all rows share one
        // loop body.
        SCOPED_TRACE(joined);
        CommandLine cl = parse_command_line(c.args);
        EXPECT_EQ(cl.has_home, c.has_home);
        EXPECT_EQ(cl.home, c.home);
        EXPECT_EQ(cl.port, c.port);
        EXPECT_EQ(cl.minimized, c.minimized);
        EXPECT_EQ(cl.headless, c.headless);
    }
}

}  // namespace
}  // namespace zelto
