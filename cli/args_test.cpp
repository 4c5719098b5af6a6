/*
 * Checks the command-line parser, the typo guesser, the address test and the mapping of transfer
 * endings to exit codes against fixed tables of inputs and expected results. Each row is run
 * through the function and compared exactly, full error texts included, so changing any message
 * means changing its row here.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "cli/exit_codes.h"

namespace zelto::cli {
namespace {

// Fails the current test with the parser's error text when parsing is refused, and returns
// whatever was parsed either way.
Args parsed(const std::vector<std::string>& args) {
    Args out;
    std::string error;
    EXPECT_TRUE(parse_args(args, out, error)) << error;
    return out;
}

TEST(CliArgsTest, ReadsEachCommandWithItsOptionsInAnyOrder) {
    // Options before the command, between operands and after them all land in one Args; "b dir"
    // stays one operand, and "--key=k-1" splits at its '='.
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
    // The prescan for --json stops at "--", so the "--json" after it is only an operand and json
    // stays false.
    EXPECT_EQ(a.operands, (std::vector<std::string>{"-odd name", "--json"}));
    EXPECT_FALSE(a.json);

    // A text instead of files; it may look like an option.
    a = parsed({"send", "--text", "--not an option", "--to", "pc"});
    EXPECT_TRUE(a.has_text);
    EXPECT_EQ(a.text, "--not an option");
    EXPECT_TRUE(a.operands.empty());

    // With no command word, --help becomes the help command; after a command it only sets help,
    // which skips the operand checks.
    EXPECT_EQ(parsed({"--help"}).command, "help");
    EXPECT_TRUE(parsed({"send", "--help"}).help);  // no operands needed then
    EXPECT_EQ(parsed({"help", "accept"}).operands, std::vector<std::string>{"accept"});
    EXPECT_EQ(parsed({"devices", "--json", "--home=/x"}).home, "/x");
    EXPECT_EQ(parsed({"help"}).command, "help");
}

TEST(CliArgsTest, WithoutACommandReadsTheNodesOwnOptions) {
    // No arguments at all is a plain start of the node with its defaults.
    Args a = parsed({});
    EXPECT_EQ(a.command, "");
    a = parsed({"--home", "/tmp/a", "--port", "48000", "--headless", "--minimized"});
    EXPECT_EQ(a.command, "");
    EXPECT_EQ(a.home, "/tmp/a");
    EXPECT_EQ(a.port, 48000);
    EXPECT_TRUE(a.headless);
    EXPECT_TRUE(a.minimized);
    EXPECT_EQ(parsed({"--port=1", "--port", "65535"}).port, 65535);  // the last one wins
    // A value may start with a dash; a key may be anything.
    EXPECT_EQ(parsed({"--home", "-dir"}).home, "-dir");
    EXPECT_EQ(parsed({"send", "x", "--to", "pc", "--key", "--json"}).key, "--json");
    // --help wins even when node options stand beside it.
    EXPECT_EQ(parsed({"--headless", "--help"}).command, "help");
    // Options of a command may also stand before it.
    a = parsed({"--json", "--home", "/h", "devices"});
    EXPECT_EQ(a.command, "devices");
    EXPECT_TRUE(a.json);
}

TEST(CliArgsTest, RefusesWhatDoesNotFitWithAReason) {
    // Each row pairs an argument list with the exact message expected. When several things are
    // wrong, the order of checks in parse_args decides which message appears, as with "send x"
    // lacking --to.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"sned", "x"}, "unknown command 'sned'; did you mean send?"},
        {{"trasnfers"}, "unknown command 'trasnfers'; did you mean transfers?"},
        {{"Devices"}, "unknown command 'Devices'; did you mean devices?"},
        {{"trans"}, "unknown command 'trans'; did you mean transfers?"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--home", "/h", "stray", "--headless"}, "unknown command 'stray'"},
        {{"--bogus-flag"}, "unknown option '--bogus-flag'"},
        {{"--headles"}, "unknown option '--headles'; did you mean --headless?"},
        {{"-port", "5"}, "unknown option '-port'; did you mean --port?"},
        {{"--MINIMIZED"}, "unknown option '--MINIMIZED'; did you mean --minimized?"},
        {{"--port"}, "option '--port' needs a value"},
        {{"--home"}, "option '--home' needs a value"},
        {{"--home", "--minimized"}, "option '--home' needs a value"},
        {{"send", "x", "--to", "--key=k"}, "option '--to' needs a value"},
        {{"--port", "abc"}, "bad port 'abc' for --port: give a number from 1 to 65535"},
        {{"--port", "99999"}, "bad port '99999' for --port: give a number from 1 to 65535"},
        {{"--port", "0"}, "bad port '0' for --port: give a number from 1 to 65535"},
        {{"--port", "-5"}, "bad port '-5' for --port: give a number from 1 to 65535"},
        {{"--port", "123abc"}, "bad port '123abc' for --port: give a number from 1 to 65535"},
        {{"--port= 77"}, "bad port ' 77' for --port: give a number from 1 to 65535"},
        {{"--port", "99999999999999999999"},
         "bad port '99999999999999999999' for --port: give a number from 1 to 65535"},
        {{"--json"}, "option '--json' goes with a command"},
        {{"--to", "pc"}, "option '--to' goes with a command"},
        {{"devices", "--port", "5"}, "'devices' takes no option '--port'"},
        {{"--headless", "transfers"}, "'transfers' takes no option '--headless'"},
        {{"send", "x"}, "name the receiving device with --to DEVICE"},
        {{"send", "--to", "pc"}, "name the files or folders to send"},
        {{"send", "x", "--to"}, "option '--to' needs a value"},
        {{"send", "x", "--to="}, "option '--to' needs a value"},
        {{"send", "x", "--to", "pc", "--into", "/d"}, "'send' takes no option '--into'"},
        {{"send", "x", "--text", "hi", "--to", "pc"}, "give either files or --text, not both"},
        {{"send", "--text", "-", "--key", "-", "--to", "pc"},
         "only one of --text and --key can read standard input"},
        {{"accept", "3fa0", "--text", "hi"}, "'accept' takes no option '--text'"},
        {{"send", "x", "--to", "pc", "--key", "k", "--key-file", "f"},
         "give either --key or --key-file, not both"},
        {{"devices", "extra"}, "'devices' takes no operands"},
        {{"accept"}, "'accept' takes one transfer id"},
        {{"cancel", "a", "b"}, "'cancel' takes one transfer id"},
        {{"devices", "--verbose"}, "unknown option '--verbose'"},
        {{"devices", "--json=1"}, "option '--json' takes no value"},
        {{"help", "frobnicate"}, "no help for 'frobnicate': not a command"},
        {{"help", "acept"}, "no help for 'acept': not a command; did you mean accept?"},
    };
    for (const auto& [args, want] : cases) {
        Args out;
        std::string error;
        EXPECT_FALSE(parse_args(args, out, error)) << want;
        EXPECT_EQ(error, want);
    }
    // --json is known even when the rest does not parse, for a JSON error.
    Args out;
    std::string error;
    // Here --json stands before the unknown option, and the prescan has set it before the failure.
    EXPECT_FALSE(parse_args({"devices", "--json", "--bogus"}, out, error));
    EXPECT_TRUE(out.json);
    // This fails for the missing --to, and the prescan never saw the --json after "--".
    EXPECT_FALSE(parse_args({"send", "x", "--", "--json"}, out, error));
    EXPECT_FALSE(out.json);
}

TEST(CliArgsTest, ClosestWordGuessesOnlyNearTypos) {
    // "snd", "zend" and "sendx" are each one edit from "send". "de" starts both devices and
    // decline, so the prefix fallback gives nothing, while "dev" starts only devices. "status" and
    // "list" are beyond the thresholds for all six words.
    const std::vector<std::string> words = {"send", "devices", "transfers", "accept", "decline", "cancel"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"transfers", "transfers"},
        {"trasnfers", "transfers"},
        {"tranfers", "transfers"},
        {"acept", "accept"},
        {"cancle", "cancel"},
        {"snd", "send"},
        {"DECLINE", "decline"},
        {"dev", "devices"},
        {"de", ""},
        {"x", ""},
        {"", ""},
        {"frobnicate", ""},
        {"sendx", "send"},
        {"zend", "send"},
        {"status", ""},
        {"list", ""},
    };
    for (const auto& [word, want] : cases) EXPECT_EQ(closest_word(word, words), want) << word;
}

TEST(CliArgsTest, TellsAddressesFromNamesAndIds) {
    // An address needs four dot-separated groups of one to three digits, optionally followed by
    // ':' and a port; a name, a hex id, an empty group or a four-digit group fails.
    for (const char* address : {"192.168.1.20", "127.0.0.1:47801", "10.0.0.1:1"})
        EXPECT_TRUE(is_address(address));
    for (const char* other : {"laptop", "1.2.3", "1.2.3.4.5", "a1b2c3d4", "1..2.3", "1.2.3.4444", ""}) {
        EXPECT_FALSE(is_address(other)) << other;
    }
}

TEST(CliArgsTest, EndingsInOneVocabularyAndTheirExitCodes) {
    // Older nodes tell a receiver's cancel as a failure and an unanswered
    // offer as a decline; both read as what they are.
    struct Case {
        const char* status;
        const char* error;
        const char* ending;
        int code;
    };
    // Each row gives a snapshot status, its error text, the ending ending_status should report and
    // the code exit_code_for should return. "failed" with any mention of cancel, in any case,
    // becomes canceled, and "declined" whose error starts with "No answer" becomes expired.
    const Case cases[] = {
        {"done", "", "done", kExitDone},
        {"declined", "Receiver Box declined", "declined", kExitDeclined},
        {"expired", "No answer from Receiver Box", "expired", kExitDeclined},
        {"declined", "No answer from Receiver Box", "expired", kExitDeclined},
        {"canceled", "Canceled by Receiver Box", "canceled", kExitCanceled},
        {"canceled", "Canceled by the sender", "canceled", kExitCanceled},
        {"failed", "Canceled by the receiver", "canceled", kExitCanceled},
        {"failed", "The receiver canceled", "canceled", kExitCanceled},
        {"failed", "Connection lost", "failed", kExitFailed},
        {"failed", "", "failed", kExitFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ending_status(c.status, c.error), c.ending) << c.status << " " << c.error;
        EXPECT_EQ(exit_code_for(c.status, c.error), c.code) << c.status << " " << c.error;
    }
}

}  // namespace
}  // namespace zelto::cli
