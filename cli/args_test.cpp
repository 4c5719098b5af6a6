#include "cli/args.h"

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "cli/exit_codes.h"

namespace zelto::cli {
namespace {

Args parsed(const std::vector<std::string>& args) {
    Args out;
    std::string error;
    EXPECT_TRUE(parse_args(args, out, error)) << error;
    return out;
}

TEST(CliArgsTest, ReadsEachCommandWithItsOptionsInAnyOrder) {
    Args a = parsed({"--home", "/h", "send", "a.txt", "--to", "laptop", "b dir", "--key=k-1", "--json"});
    EXPECT_EQ(a.command, "send");
    EXPECT_EQ(a.operands, (std::vector<std::string>{"a.txt", "b dir"}));
    EXPECT_EQ(a.home, "/h");
    EXPECT_EQ(a.to, "laptop");
    EXPECT_TRUE(a.has_key);
    EXPECT_EQ(a.key, "k-1");
    EXPECT_TRUE(a.json);

    a = parsed({"accept", "3fa0", "--into", "/tmp/in", "--key-file", "k.txt", "--no-wait"});
    EXPECT_EQ(a.operands, std::vector<std::string>{"3fa0"});
    EXPECT_EQ(a.into, "/tmp/in");
    EXPECT_EQ(a.key_file, "k.txt");
    EXPECT_TRUE(a.no_wait);

    // "-" is the key read from standard input, and "--" lets a file start with "-".
    a = parsed({"send", "--to", "1.2.3.4", "--key", "-", "--", "-odd name", "--json"});
    EXPECT_EQ(a.key, "-");
    EXPECT_EQ(a.operands, (std::vector<std::string>{"-odd name", "--json"}));
    EXPECT_FALSE(a.json);

    EXPECT_EQ(parsed({"--help"}).command, "help");
    EXPECT_TRUE(parsed({"send", "--help"}).help);  // no operands needed then
    EXPECT_EQ(parsed({"help", "accept"}).operands, std::vector<std::string>{"accept"});
    EXPECT_EQ(parsed({"devices", "--json", "--home=/x"}).home, "/x");
}

TEST(CliArgsTest, RefusesWhatDoesNotFitWithAReason) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no command given"},
        {{"sned", "x"}, "unknown command 'sned'"},
        {{"send", "x"}, "name the receiving device with --to DEVICE"},
        {{"send", "--to", "pc"}, "name the files or folders to send"},
        {{"send", "x", "--to"}, "option '--to' needs a value"},
        {{"send", "x", "--to="}, "option '--to' needs a value"},
        {{"send", "x", "--to", "pc", "--into", "/d"}, "'send' takes no option '--into'"},
        {{"send", "x", "--to", "pc", "--key", "k", "--key-file", "f"}, "give either --key or --key-file, not both"},
        {{"devices", "extra"}, "'devices' takes no operands"},
        {{"accept"}, "'accept' takes one transfer id"},
        {{"cancel", "a", "b"}, "'cancel' takes one transfer id"},
        {{"devices", "--verbose"}, "unknown option '--verbose'"},
        {{"devices", "--json=1"}, "option '--json' takes no value"},
        {{"--json", "devices"}, "option '--json' before the command"},
        {{"help", "frobnicate"}, "no help for 'frobnicate': not a command"},
    };
    for (const auto& [args, want] : cases) {
        Args out;
        std::string error;
        EXPECT_FALSE(parse_args(args, out, error)) << want;
        EXPECT_EQ(error, want);
    }
}

TEST(CliArgsTest, TellsAddressesFromNamesAndIds) {
    for (const char* address : {"192.168.1.20", "127.0.0.1:47801", "10.0.0.1:1"}) EXPECT_TRUE(is_address(address));
    for (const char* other : {"laptop", "1.2.3", "1.2.3.4.5", "a1b2c3d4", "1..2.3", "1.2.3.4444", ""}) {
        EXPECT_FALSE(is_address(other)) << other;
    }
}

TEST(CliArgsTest, ExitCodesSayHowATransferEnded) {
    EXPECT_EQ(exit_code_for("done", ""), kExitDone);
    EXPECT_EQ(exit_code_for("declined", ""), kExitDeclined);
    EXPECT_EQ(exit_code_for("expired", ""), kExitDeclined);
    EXPECT_EQ(exit_code_for("canceled", "Canceled by the sender"), kExitCanceled);
    EXPECT_EQ(exit_code_for("failed", "Canceled by the receiver"), kExitCanceled);
    EXPECT_EQ(exit_code_for("failed", "Connection lost"), kExitFailed);
}

}  // namespace
}  // namespace zelto::cli
