/*
 * Builds the help text the client prints: one general page and one page per command, each joined
 * from fixed string blocks. general_help puts the command list before the exit status table.
 * command_help picks a page by command name. For send and accept it also appends the shared key
 * notes, JSON notes and exit table between the command's own text and its examples, and any other
 * name falls back to the general page. usage_hint builds the quoted help command to point a user
 * at. There is no state, only constants.
 */
#include "cli/help.h"

namespace zelto::cli {
namespace {

// This mirrors the values in exit_codes.h line by line, and nothing links the two. A code added
// there needs its line here too, and scripts depend on both staying the same. The general, send
// and accept pages include this table; the share and pair pages carry their own shorter exit notes
// instead.
constexpr const char kExitCodes[] =
    "Exit status:\n"
    "  0  done (or the request was carried out)\n"
    "  1  the transfer failed, or the node refused the request\n"
    "  2  usage error, or no key to use\n"
    "  3  no such device or transfer\n"
    "  4  the receiver declined, or the offer expired unanswered\n"
    "  5  canceled, on either side or by Ctrl-C\n"
    "  6  the key does not match the offer\n"
    "  7  Zelto is not running for this home folder, or does not answer\n";

// Only send and accept use these notes, as the two commands that take --key and --key-file.
// command_help places them right after the command's own text and before the JSON notes.
constexpr const char kKeyNotes[] =
    "The key:\n"
    "  Without --key or --key-file the key is asked on the terminal without\n"
    "  showing it (Enter alone takes the default key of Settings); without a\n"
    "  terminal the default key is used. A key on the command line is visible\n"
    "  to other users in ps(1): prefer --key-file FILE (its first line) or\n"
    "  --key - (a line from standard input). Zelto never writes a key to its log.\n";

// Describes the JSON lines that send and accept print while they follow a transfer. The --json
// option in kGeneral sends readers to 'zelto help send' for these details. Member names stand
// alone inside the braces because this lists names, not values.
constexpr const char kJsonNotes[] =
    "With --json:\n"
    "  Every line of standard output is one JSON object. 'send' starts with\n"
    "  {\"event\":\"start\",\"id\",\"peer\":{\"id\",\"name\",\"address\"}}. While it\n"
    "  follows a transfer it prints {\"event\":\"progress\",...} lines (id,\n"
    "  status, doneBytes, totalBytes, speed in bytes/s, secondsLeft, and for a\n"
    "  send remoteId, the receiver's id, once known), and last one\n"
    "  {\"event\":\"end\",\"id\",\"status\",\"error\",\"exitCode\"}. Errors, usage\n"
    "  errors too, are {\"error\":\"...\",\"exitCode\":N}.\n";

// It ends with an empty line, so the exit status table that general_help appends right after it
// starts as its own paragraph.
constexpr const char kGeneral[] =
    "Usage: zelto COMMAND [OPTION]...\n"
    "       zelto [--home DIR] [--port N] [--minimized] [--headless]\n"
    "\n"
    "Sends files to other computers on this network through this user's\n"
    "running Zelto, from a shell or a script. Without a command, starts Zelto.\n"
    "\n"
    "Commands:\n"
    "  send PATH... --to DEVICE   send files and folders; waits until done\n"
    "  send --text TEXT --to DEV  send a short text to read and copy there\n"
    "  share PATH...              share files with browsers nearby (a link and a PIN)\n"
    "  devices                    list the devices nearby\n"
    "  transfers                  list the transfers, newest first\n"
    "  accept ID                  accept an incoming transfer; waits until done\n"
    "  decline ID                 decline an incoming transfer\n"
    "  cancel ID                  cancel a transfer\n"
    "  pair DEVICE                pair with a device by the code it shows\n"
    "  pairs                      list the paired devices\n"
    "  help [COMMAND]             show this help, or a command's\n"
    "\n"
    "Options of every command:\n"
    "  --home DIR   the Zelto home folder (default: $ZELTO_HOME, else\n"
    "               $XDG_CONFIG_HOME/zelto or ~/.config/zelto)\n"
    "  --json       print JSON for scripts: one object for devices, transfers,\n"
    "               decline and cancel; JSON lines while send and accept\n"
    "               follow a transfer (see 'zelto help send')\n"
    "  -h, --help   show the command's help\n"
    "\n"
    "A transfer ID may be shortened to any prefix that names one transfer.\n"
    "'send' starts Zelto without a window when none runs, and stops it after.\n"
    "The other commands need Zelto running (the window, or 'zelto --headless').\n"
    "\n";

// It ends with a blank line, so kKeyNotes follows as a separate paragraph. The examples sit in
// kSendExamples so that command_help can put them last, after the shared notes and the exit table.
constexpr const char kSend[] =
    "Usage: zelto send PATH... --to DEVICE [--key KEY | --key-file FILE] [--json]\n"
    "       zelto send --text TEXT --to DEVICE [--key KEY | --key-file FILE] [--json]\n"
    "\n"
    "Sends files and folders to DEVICE, encrypted with a key the receiver\n"
    "types to accept, and waits until the transfer ends. With --text it sends\n"
    "a short text instead (up to 64 KB of UTF-8), which the receiver reads and\n"
    "copies in its page, or gets printed by 'zelto accept'. DEVICE is a device's\n"
    "id, its name or the start of one name (any case; as 'zelto devices'\n"
    "lists them), or its address: IP:PORT, or the IP alone for a listed\n"
    "device there (it uses that device's port) or a device at port 47801. A\n"
    "device at an address that is not listed is added for this transfer\n"
    "only, not saved. The first line names the device chosen; once the\n"
    "receiver has the request, a line gives its id there, for 'zelto accept'\n"
    "on that computer.\n"
    "\n"
    "When no Zelto runs for this home folder, one is started without a window\n"
    "for the transfer and stopped afterwards. Ctrl-C cancels the transfer. A\n"
    "device with a network password asks for it on the terminal (once: Zelto\n"
    "remembers it); without a terminal such a transfer fails until the\n"
    "password was entered once.\n"
    "\n"
    "Options:\n"
    "  --to DEVICE      the receiving device: an id, a name or an address\n"
    "  --text TEXT      send TEXT instead of files; '-' reads it from standard\n"
    "                   input (a text on the command line shows in 'ps')\n"
    "  --key KEY        the encryption key; '-' reads it from standard input\n"
    "  --key-file FILE  read the key from the first line of FILE\n"
    "  --json           JSON lines instead of the progress bar\n"
    "\n"
    "On a terminal a progress bar shows the speed and the time left; otherwise\n"
    "one line is printed for each change of status and every 10%.\n"
    "\n";

// This is the last block of the send page and comes after the exit status table. It is the only
// block of that page with no trailing blank line.
constexpr const char kSendExamples[] =
    "Examples:\n"
    "  zelto send report.pdf photos/ --to laptop\n"
    "  zelto send backup.tar --to 192.168.1.20 --key-file ~/.zelto-key\n"
    "  pass show zelto | zelto send big.iso --to 192.168.1.20:47801 --key - --json\n"
    "  zelto send --text 'https://example.org/notes' --to laptop\n"
    "  wl-paste | zelto send --text - --to laptop --key-file ~/.zelto-key\n";

// command_help returns this page alone, with no key, JSON or exit table blocks. Its own exit
// paragraph names just 0, 1 and 7, the codes kExitDone, kExitFailed and kExitUnreachable.
constexpr const char kShare[] =
    "Usage: zelto share PATH... [--json]\n"
    "\n"
    "Shares files and folders with any browser on this network, for a phone or\n"
    "a computer without Zelto: prints a link (http://ADDRESS:PORT/s/...) and a\n"
    "six-digit PIN. The browser opens the link, types the PIN, and downloads\n"
    "each file, a folder as one zip. The link ends after 30 minutes, after 5\n"
    "wrong PINs, or with Ctrl-C; the command waits until then. Network access\n"
    "must be on. A browser download is not end-to-end encrypted the way\n"
    "Zelto-to-Zelto transfers are: use it on a network you trust.\n"
    "\n"
    "When no Zelto runs for this home folder, one is started without a window\n"
    "for the link and stopped afterwards.\n"
    "\n"
    "With --json: {\"event\":\"link\",\"url\",\"urls\",\"pin\",\"token\",\n"
    "\"items\"}, {\"event\":\"download\",\"downloads\"} as browsers start\n"
    "downloads, and last {\"event\":\"end\",\"reason\",\"exitCode\"}.\n"
    "\n"
    "Exit status: 0 the link ended (time, Ctrl-C or stopped in the page);\n"
    "1 it could not be made, or closed after wrong PINs; 7 Zelto does not answer.\n"
    "\n"
    "Example:\n"
    "  zelto share holiday/ notes.pdf\n";

// Returned alone. The --json shape is described inline because these lists print one object, not
// the progress lines that kJsonNotes covers.
constexpr const char kDevices[] =
    "Usage: zelto devices [--json]\n"
    "\n"
    "Lists the devices this Zelto sees nearby or was given by address: id,\n"
    "name, address (IP:PORT) and system. Notes: 'locked' (it has a network\n"
    "password), 'saved' (given by address: listed again after a restart until\n"
    "forgotten in the page), 'away' (a saved device that does not answer).\n"
    "With --json, one object {\"devices\":[...]} with the members id, name, os,\n"
    "ip, port, locked, manual, saved, away, hasPassword.\n"
    "\n"
    "Example:\n"
    "  zelto devices --json | jq -r '.devices[].name'\n";

// The final statuses canceled and expired are the words that ending_status in commands.h produces
// for a failed transfer that was a cancel and for a declined offer nobody answered. They are
// listed here as the words the user sees.
constexpr const char kTransfers[] =
    "Usage: zelto transfers [--json]\n"
    "\n"
    "Lists the transfers, newest first: id, direction (in or out), status,\n"
    "progress, the other device and what is sent. Statuses: pending (waits for\n"
    "you to accept), scanning, connecting, auth, waiting, accepted, sending,\n"
    "receiving, retrying, and the final done, declined, failed, canceled,\n"
    "expired. With --json, one object {\"transfers\":[...]} with the members the\n"
    "page uses (id, dir, status, error, peer, roots, totalBytes, doneBytes,\n"
    "speed, ...).\n"
    "\n"
    "Example:\n"
    "  zelto transfers --json | jq -r '.transfers[] | select(.status==\"pending\") | .id'\n";

// Like send's page, this one is completed by command_help with the key notes, JSON notes and exit
// table, and only then kAcceptExamples. For that reason it ends with a blank line and has no
// examples of its own.
constexpr const char kAccept[] =
    "Usage: zelto accept ID [--key KEY | --key-file FILE] [--into DIR] [--no-wait] [--json]\n"
    "\n"
    "Accepts the incoming transfer ID once its key checks out, and waits\n"
    "until it is received. Ctrl-C cancels the transfer. A text is saved\n"
    "nowhere: it is printed once it arrived.\n"
    "\n"
    "Options:\n"
    "  --key KEY        the key the sender used; '-' reads it from standard input\n"
    "  --key-file FILE  read the key from the first line of FILE\n"
    "  --into DIR       save into DIR (made when missing) instead of the\n"
    "                   folder of Settings\n"
    "  --no-wait        return once accepted\n"
    "  --json           JSON lines instead of the progress bar\n"
    "\n";

// Closes the accept page. The short ID in the first example relies on the prefix matching
// described in kGeneral.
constexpr const char kAcceptExamples[] =
    "Examples:\n"
    "  zelto accept 3fa0 --into ~/incoming\n"
    "  zelto accept 3fa09c1b22d04e17 --key-file ~/.zelto-key --json\n";

// Short pages such as this one are returned as they are, with no exit table appended.
constexpr const char kDecline[] =
    "Usage: zelto decline ID [--json]\n"
    "\n"
    "Declines the incoming transfer ID; the sender is told.\n"
    "\n"
    "Example:\n"
    "  zelto decline 3fa0\n";

// Returned alone. It adds no exit notes, so a user learns this command's codes only from the
// general page's table.
constexpr const char kCancel[] =
    "Usage: zelto cancel ID [--json]\n"
    "\n"
    "Cancels the transfer ID, incoming or outgoing; the other device is told.\n"
    "A transfer that already ended is left as it is.\n"
    "\n"
    "Example:\n"
    "  zelto cancel 3fa0\n";

// The exit paragraph maps to kExitDone, kExitWrongKey, kExitNotFound and kExitFailed, so those
// four values must stay in step with exit_codes.h.
constexpr const char kPair[] =
    "Usage: zelto pair DEVICE [--code CODE] [--json]\n"
    "\n"
    "Asks DEVICE (an id, a name or an address, as for send) to pair. It shows a\n"
    "six-digit code for 2 minutes; type it here when asked, or give it with\n"
    "--code ('-' reads it from standard input). A wrong code may be typed again;\n"
    "the third wrong one ends the request. Once paired, 'zelto send' and\n"
    "'zelto accept' between the two need no key: both keep a random secret\n"
    "that serves as the key. Unpair in the page's Settings.\n"
    "\n"
    "Exit status: 0 paired; 6 wrong code; 3 no such device; 1 refused (the\n"
    "device cannot pair, or asked too often).\n"
    "\n"
    "Example:\n"
    "  zelto pair laptop\n";

// The shortest page, returned alone with no examples or exit notes.
constexpr const char kPairs[] =
    "Usage: zelto pairs [--json]\n"
    "\n"
    "Lists the devices paired with this one: id and name. With --json, one\n"
    "object {\"paired\":[{\"id\",\"name\"}],\"available\":true|false}.\n";

}  // namespace

// The page is the command list, then the full exit table, then a pointer to per-command help. The
// leading newline of the last piece leaves a blank line after the table's final row.
std::string general_help() {
    return std::string(kGeneral) + kExitCodes +
           "\nSee 'zelto help COMMAND' for a command's options and examples.\n";
}

// Names are matched exactly and case-sensitively. "Send", "help", an empty string or a misspelling
// all get the general page and not an error, so a caller cannot tell from the result alone whether
// the name was known.
std::string command_help(const std::string& command) {
    // The order is the command's text, key notes, JSON notes, exit table, then examples. Each
    // block already ends in a newline, so every extra "\n" between them leaves exactly one blank
    // line.
    if (command == "send")
        return std::string(kSend) + kKeyNotes + "\n" + kJsonNotes + "\n" + kExitCodes + "\n" + kSendExamples;
    if (command == "accept")
        return std::string(kAccept) + kKeyNotes + "\n" + kJsonNotes + "\n" + kExitCodes + "\n" +
               kAcceptExamples;
    // The remaining pages are single constants. Each converts to the std::string return value
    // without any joining.
    if (command == "share") return kShare;
    if (command == "devices") return kDevices;
    if (command == "transfers") return kTransfers;
    if (command == "decline") return kDecline;
    if (command == "cancel") return kCancel;
    if (command == "pair") return kPair;
    if (command == "pairs") return kPairs;
    // Reached for any name not matched above, including "help" itself.
    return general_help();
}

// Gives the help command to suggest, already quoted: "pair" yields 'zelto help pair'. The name is
// inserted as given and not checked, so an unknown name still yields 'zelto help NAME', which
// command_help answers with the general page.
std::string usage_hint(const std::string& command) {
    // An empty command or "help" points to the general help, because 'zelto help help' would only
    // print the same page.
    if (command.empty() || command == "help") return "'zelto --help'";
    return "'zelto help " + command + "'";
}

}  // namespace zelto::cli
