// The Windows port. Checks of what wine does not implement faithfully run
// through a seam here, and against the real call on Windows (they skip
// themselves under wine only).
#include "platform/win32/win32.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/peer_user.h"
#include "platform/win32/protect.h"

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;

// Skips the current test under wine and puts the reason in the message. `what` must be a string
// literal because it is pasted between the other literals.
#define SKIP_UNDER_WINE(what) \
    if (win32::running_under_wine()) GTEST_SKIP() << "wine does not implement " what " faithfully"

// Gives each test a fresh folder under the temp directory, named with a random number, and removes
// it with its contents afterwards; errors during removal are ignored.
class Win32Folder : public ::testing::Test {
  protected:
    Win32Folder() {
        std::random_device rd;
        root_ = (fs::temp_directory_path() / ("zelto-win32-" + std::to_string(rd()))).string();
        // The folder is created through the wide path, so a temp directory with non-ASCII
        // characters still works.
        fs::create_directories(fs::path(win32::widen(root_)));
    }
    ~Win32Folder() override {
        std::error_code ec;
        fs::remove_all(fs::path(win32::widen(root_)), ec);
    }
    std::string root_;
};

// absolute_path folds . and .. by text alone: a .. past the root stays at the root, and reserved
// device names and trailing dots are kept as written.
TEST(Win32Paths, AbsoluteFormsFoldLexicallyAndKeepReservedNames) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"C:/a/./b/../c", "C:\\a\\c"},
        {"C:\\a\\..\\..\\b", "C:\\b"},
        {"C:\\x\\aux.log", "C:\\x\\aux.log"},
        {"C:\\x\\name.", "C:\\x\\name."},
        {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(absolute_path(c.in), c.want) << c.in;
    const std::string rel = absolute_path("rel\\x");
    // A relative path is joined to the current directory with a backslash.
    EXPECT_EQ(rel, win32::narrow(fs::current_path().wstring()) + "\\rel\\x");
    EXPECT_STREQ(os_word(), "windows");
}

// Each argument is quoted, the whole line is split by the system, and every piece must come back
// unchanged. The cases cover spaces, embedded quotes, trailing and doubled backslashes before a
// quote, the empty string and non-ASCII text.
TEST(Win32Arguments, QuotingRoundTripsThroughTheSystemsSplitting) {
    const std::vector<std::wstring> args = {L"plain", L"with space", L"quote\"inside",       L"trail\\",
                                            L"",      L"a\\\\\"b",   L"\u00e9t\u00e9 \u4e2d"};
    std::wstring line = L"prog.exe";
    for (const auto& a : args) line += L" " + win32::quote_argument(a);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    // The count is one more than args because the program name comes first.
    ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(split[i + 1]), args[i]);
    LocalFree(split);
}

// Nests folders with 40-character names until the path passes 300 characters, beyond the 260 of
// MAX_PATH, so every file call has to use the long form.
TEST_F(Win32Folder, LongNonAsciiPathsWriteReadReplaceAndKeepTheirTime) {
    std::string folder = root_;
    while (folder.size() < 300) {
        folder += "\\" + std::string(40, 'd');
        ASSERT_EQ(make_dir(folder), MakeDirResult::Created) << folder;
    }
    EXPECT_EQ(make_dir(folder), MakeDirResult::AlreadyExists);
    const std::string file = folder + "\\\u00e9t\u00e9 \u4e2d.txt";
    ASSERT_GT(file.size(), 260u);
    FileError error;
    ASSERT_TRUE(write_file(file, "first", 0644, &error)) << error.reason;
    // A read-only target is replaced all the same.
    SetFileAttributesW(win32::long_form(file).c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(write_file(file, "second", 0644, &error)) << error.reason;
    std::string back;
    ASSERT_TRUE(read_file(file, back));
    EXPECT_EQ(back, "second");

    // The size expected below is 6, the length of "second", so opening with 3 keeps the earlier
    // content, and the three written bytes do not grow the file.
    OutputFile out = open_for_write(file, 3, &error);
    ASSERT_NE(out, kNoOutputFile) << error.reason;
    ASSERT_TRUE(write_output(out, "OND", 3));
    ASSERT_TRUE(set_output_mtime(out, 1614834000678));
    close_output(out);
    FileStat st;
    ASSERT_TRUE(stat_path(file, st));
    EXPECT_EQ(st.kind, FileKind::File);
    EXPECT_EQ(st.size, 6u);
    // The modification time read back must equal the one set, to the millisecond.
    EXPECT_EQ(st.mtime_ms, 1614834000678u);
    std::vector<FolderChild> children;
    ASSERT_TRUE(list_folder(folder, children));
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].name, "\u00e9t\u00e9 \u4e2d.txt");
}

// Each name that could reach an alternate stream, a parent or nested folder, a wildcard, or
// nothing at all must be refused by both calls.
TEST_F(Win32Folder, NamesInsideAFolderCannotReachStreamsOrOtherFolders) {
    FileError error;
    FolderHandle folder = open_folder(root_, &error);
    ASSERT_NE(folder, kNoFolder) << error.reason;
    for (const char* name : {"a:stream", "..", "x\\y", "x/y", "star*", ""}) {
        EXPECT_EQ(open_for_write_at(folder, name, 0, &error), kNoOutputFile) << name;
        EXPECT_EQ(make_folder_at(folder, name, &error), kNoFolder) << name;
    }
    FolderHandle sub = make_folder_at(folder, "sub", &error);
    ASSERT_NE(sub, kNoFolder) << error.reason;
    OutputFile out = open_for_write_at(sub, "part", 0, &error);
    ASSERT_NE(out, kNoOutputFile) << error.reason;
    ASSERT_TRUE(write_output(out, "abc", 3));
    close_output(out);
    // After the rename inside sub, the file is found by its full path and still holds its 3 bytes.
    ASSERT_TRUE(replace_file_at(sub, "part", "final", &error)) << error.reason;
    uint64_t size = 0;
    EXPECT_TRUE(regular_file_size(root_ + "\\sub\\final", size));
    EXPECT_EQ(size, 3u);
    close_folder(sub);
    close_folder(folder);
}

// peer_owner_pid picks the row whose local end is the peer's address and whose remote end is ours,
// here the row with pid 20. No matching row gives 0, and two matching rows (20 and 21) also give
// 0.
TEST(Win32PeerUser, TheRowOfThePeersEndNamesItsOwner) {
    using win32::TcpRow;
    const uint32_t lo = htonl(INADDR_LOOPBACK);
    const std::vector<TcpRow> rows = {
        {lo, htons(47801), lo, htons(50000), 10},  // our end
        {lo, htons(50000), lo, htons(47801), 20},  // the peer's end
        {lo, htons(50001), lo, htons(47801), 30},  // someone else's
    };
    EXPECT_EQ(win32::peer_owner_pid(rows, lo, htons(47801), lo, htons(50000)), 20u);
    EXPECT_EQ(win32::peer_owner_pid(rows, lo, htons(47801), lo, htons(50002)), 0u);
    std::vector<TcpRow> clash = rows;
    clash.push_back({lo, htons(50000), lo, htons(47801), 21});
    EXPECT_EQ(win32::peer_owner_pid(clash, lo, htons(47801), lo, htons(50000)), 0u);
    // PID 0 never counts as the same user.
    EXPECT_FALSE(win32::process_is_own_user(0));
}

// Both ends of a socket_pair belong to this process, so each one must see its peer as the same
// user.
TEST(Win32PeerUser, ALoopbackConnectionOfThisProcessIsTheSameUser) {
    SKIP_UNDER_WINE("the TCP table's owning processes");
    init_sockets();
    Socket a = kInvalidSocket, b = kInvalidSocket;
    ASSERT_TRUE(socket_pair(a, b));
    EXPECT_TRUE(peer_is_same_user(a));
    EXPECT_TRUE(peer_is_same_user(b));
    socket_close(a);
    socket_close(b);
}

// A guard that lets damage through, as DPAPI did under wine for some bits.
bool lax_protect(const std::string& plain, std::string& blob) {
    // lax_protect adds one byte and lax_unprotect strips it, so the guard notices no damage; seal
    // and unseal have to catch it.
    blob = "G" + plain;
    return true;
}
bool lax_unprotect(const std::string& blob, std::string& plain) {
    if (blob.empty()) return false;
    plain = blob.substr(1);
    return true;
}

TEST(Win32Protect, AnyDamageFailsEvenWhenTheGuardLetsItThrough) {
    const win32::SecretGuard lax{lax_protect, lax_unprotect};
    const std::string sealed = win32::seal(lax, "the default key");
    std::string plain;
    ASSERT_TRUE(win32::unseal(lax, sealed, plain));
    EXPECT_EQ(plain, "the default key");
    // Every single-bit flip of the sealed text must fail, and so must cutting off its last byte
    // and an empty blob.
    for (size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        std::string damaged = sealed;
        damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(win32::unseal(lax, damaged, plain)) << "bit " << bit;
    }
    EXPECT_FALSE(win32::unseal(lax, sealed.substr(0, sealed.size() - 1), plain));
    EXPECT_FALSE(win32::unseal(lax, "", plain));
}

TEST(Win32Protect, DpapiRoundTrips) {
    const std::string sealed = protect("k");
    ASSERT_FALSE(sealed.empty());
    std::string plain;
    ASSERT_TRUE(unprotect(sealed, plain));
    EXPECT_EQ(plain, "k");
}

TEST(Win32Protect, DpapiRefusesADamagedBlob) {
    SKIP_UNDER_WINE("DPAPI's integrity check");
    std::string blob;
    // Seals 32 's' bytes with real DPAPI. Every seventh bit is flipped, and each damaged blob must
    // either fail or give back something other than the original text.
    ASSERT_TRUE(win32::kDpapi.protect(std::string(32, 's'), blob));
    std::string plain;
    for (size_t bit = 0; bit < blob.size() * 8; bit += 7) {
        std::string damaged = blob;
        damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(win32::kDpapi.unprotect(damaged, plain) && plain == std::string(32, 's'))
            << "bit " << bit;
    }
}

// The reply the first instance gives to a second one that asks it to show itself.
std::string answer_show(const std::string&) { return "http://127.0.0.1:47801/"; }

// The first take succeeds and holds the name. The second take fails and receives answer_show's
// reply. The address set after the first take is what ask returns, and asking under a name no one
// holds fails.
TEST(Win32Instance, ASecondTakeAsksTheHolderAndWhereGetsItsAddress) {
    std::random_device rd;
    const std::string name = "zelto-test" + std::to_string(rd());
    std::string reply;
    ASSERT_TRUE(take_single_instance(name, answer_show, reply));
    set_single_instance_address("http://127.0.0.1:47802/");
    EXPECT_FALSE(take_single_instance(name, answer_show, reply));
    EXPECT_EQ(reply, "http://127.0.0.1:47801/");
    std::string address;
    ASSERT_TRUE(ask_single_instance_address(name, address));
    EXPECT_EQ(address, "http://127.0.0.1:47802/");
    EXPECT_FALSE(ask_single_instance_address(name + "-none", address));
}

// Every listed interface must have an address outside 127.x and a prefix length above 0.
TEST(Win32Interfaces, ListsNoLoopback) {
    init_sockets();
    for (const Ipv4Interface& iface : ipv4_interfaces()) {
        EXPECT_NE(iface.address.rfind("127.", 0), 0u) << iface.name;
        EXPECT_GT(iface.prefix_length, 0);
    }
}

}  // namespace
}  // namespace zelto::platform
