// The archives a browser downloads, read back by independent readers:
// Python's zipfile (names, sizes, CRCs, contents) and Info-ZIP's unzip -t.
#include "share/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/hex.h"
#include "crypto/sha256.h"
#include "platform/platform.h"
#include "share/crc32.h"
#include "share/share_download.h"
#include "testing/test_home.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns its standard output. A nonzero exit status is appended as an
// EXIT line, so an exact expected output then fails to match.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // A command that cannot be started gives empty output.
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if (status != 0) out += "\nEXIT " + std::to_string(status);
    return out;
}

bool have(const char* tool) {
    // command -v prints nothing when the tool is absent, so only a found tool yields exactly
    // "yes\n".
    return run(std::string("command -v ") + tool + " >/dev/null 2>&1 && echo yes") == "yes\n";
}

// Python lists each entry as "name\tsize\tsha256" ("name\tdir" for a
// folder) after testzip() found every CRC right; it fails on anything else.
constexpr char kLister[] = R"PY(
import hashlib, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
if bad is not None:
    print("BAD CRC", bad); sys.exit(1)
for i in z.infolist():
    if i.is_dir():
        print(i.filename + "\tdir")
    else:
        print(i.filename + "\t" + str(i.file_size) + "\t" + hashlib.sha256(z.read(i)).hexdigest())
)PY";

std::string write_lister(const std::string& dir) {
    const std::string path = dir + "/list_zip.py";
    // The temporary stream is flushed and closed at the end of this statement, before the script
    // is run.
    std::ofstream(path) << kLister;
    return path;
}

void write(const fs::path& p, const std::string& data) {
    // Parent folders are made first, so nested test files need no separate setup.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

std::string sha_hex(const std::string& data) {
    const Sha256Digest d = sha256(data.data(), data.size());
    return to_hex(d.data(), d.size());
}

// Streams the items' archive into a file; true when every byte promised went out.
bool zip_to_file(const std::vector<SharedItem>& items, const std::string& out, ZipLimits limits,
                 uint64_t& written, uint64_t& promised) {
    ZipPlan plan;
    std::string error;
    // A planning failure is reported as a test failure and gives false.
    if (!plan_zip(items, plan, error, limits)) {
        ADD_FAILURE() << error;
        return false;
    }
    // promised is read from the writer before sending, so callers can compare it with the bytes
    // the sink counted.
    promised = plan.writer.total_bytes();
    written = 0;
    std::ofstream file(out, std::ios::binary);
    const bool ok = send_zip(
        plan,
        [&](const char* data, std::size_t len) {
            // The sink writes each piece and counts it; returning true lets send_zip go on.
            file.write(data, static_cast<std::streamsize>(len));
            written += len;
            return true;
        },
        error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

SharedItem item(const fs::path& p) {
    SharedItem i;
    i.source = p.string();
    i.name = p.filename().string();
    // is_directory follows symlinks, so a link to a folder passed here is taken as a folder.
    i.dir = fs::is_directory(p);
    return i;
}

TEST(Crc32, KnownValues) {
    struct Case {
        std::string data;
        uint32_t crc;
    };
    // The check value of the CRC-32 catalogue, and zlib's crc32 of the others.
    const Case cases[] = {{"", 0},
                          {"a", 0xe8b7be43},
                          {"123456789", 0xcbf43926},
                          {"The quick brown fox jumps over the lazy dog", 0x414fa339}};
    for (const Case& c : cases) {
        Crc32 one;
        one.update(c.data.data(), c.data.size());
        EXPECT_EQ(one.value(), c.crc) << c.data;
        // Byte by byte gives the same as all at once, at every split.
        for (std::size_t split = 0; split <= c.data.size(); ++split) {
            // Split 0 and the last split give one of the two updates an empty piece, which must
            // change nothing.
            Crc32 two;
            two.update(c.data.data(), split);
            two.update(c.data.data() + split, c.data.size() - split);
            EXPECT_EQ(two.value(), c.crc) << c.data << " split at " << split;
        }
    }
}

class ZipWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body, so machines without the readers do not fail.
        if (!have("python3") || !have("unzip")) GTEST_SKIP() << "python3 and unzip are needed as readers";
        // Sources go under src in the temporary home, and the archives beside it.
        root_ = fs::path(home_.root()) / "src";
        lister_ = write_lister(home_.root());
    }
    // name -> "dir" or "size\tsha"
    std::map<std::string, std::string> read_back(const std::string& zip) {
        std::map<std::string, std::string> out;
        // A bad CRC makes the script exit nonzero, and run then adds an EXIT line; that line and
        // the BAD CRC line have no tab and fail below.
        std::istringstream lines(run("python3 " + lister_ + " " + zip));
        std::string line;
        while (std::getline(lines, line)) {
            // Each line is split at its first tab: the name before it, the rest after.
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                ADD_FAILURE() << "python: " << line;
                continue;
            }
            out[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return out;
    }
    void expect_unzip_ok(const std::string& zip) {
        const std::string out = run("unzip -t " + zip + " 2>&1");
        // unzip -t checks every entry's data against its CRC and prints this line only when all
        // pass.
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    }

    testing::TempHome home_;
    fs::path root_;
    std::string lister_;
};

TEST_F(ZipWriterTest, FolderWithHardNamesReadsBackExactly) {
    const fs::path top = root_ / "Photos";
    const std::string big(300000, 'x');
    write(top / "a.txt", "hello");
    write(top / "empty.bin", "");
    write(top / "sub" / "big.dat", big);
    // A name outside ASCII exercises the UTF-8 flag in the headers.
    write(top / "sub" / "Grüße 日本.txt", "utf8");
    // a:b and a_b clean to the same name; the expected map has a:b keeping a_b and a_b numbered
    // (2).
    write(top / "a:b", "colon");
    write(top / "a_b", "underscore");
    // CON is a reserved device name and is expected back as _CON.
    write(top / "CON", "device");
    // An empty folder must still appear as an entry of its own.
    fs::create_directories(top / "nothing");
    // The symlink is expected to be left out of the archive.
    fs::create_symlink("/etc/passwd", top / "link");

    const std::string zip = home_.root() + "/out.zip";
    uint64_t written = 0, promised = 0;
    // Default limits: nothing here is large enough to need ZIP64.
    ASSERT_TRUE(zip_to_file({item(top)}, zip, {}, written, promised));
    // The bytes the sink saw and the file on disk must both equal the length promised before
    // sending.
    EXPECT_EQ(written, promised);
    EXPECT_EQ(fs::file_size(zip), promised);
    expect_unzip_ok(zip);

    std::map<std::string, std::string> got = read_back(zip);
    // Names as a Zelto receiver gives them: cleaned, and the later of two
    // names that clean alike numbered; the link is left out.
    const std::map<std::string, std::string> want = {
        {"Photos/", "dir"},
        {"Photos/_CON", "6\t" + sha_hex("device")},
        {"Photos/a.txt", "5\t" + sha_hex("hello")},
        {"Photos/a_b", "5\t" + sha_hex("colon")},
        {"Photos/a_b (2)", "10\t" + sha_hex("underscore")},
        {"Photos/empty.bin", "0\t" + sha_hex("")},
        {"Photos/nothing/", "dir"},
        {"Photos/sub/", "dir"},
        {"Photos/sub/big.dat", "300000\t" + sha_hex(big)},
        {"Photos/sub/Grüße 日本.txt", "4\t" + sha_hex("utf8")},
    };
    EXPECT_EQ(got, want);
}

TEST_F(ZipWriterTest, Zip64RecordsReadBack) {
    // Limits low enough that every size, offset and count takes the ZIP64
    // records, which readers must then follow.
    const fs::path top = root_ / "many";
    std::map<std::string, std::string> want = {{"many/", "dir"}};
    for (int i = 0; i < 5; ++i) {
        // Sizes 50, 90, 130, 170 and 210: with max_32 at 100 the last three get wide sizes, and
        // offsets pass 100 after the first entries.
        const std::string data(static_cast<std::size_t>(50 + 40 * i), static_cast<char>('a' + i));
        write(top / ("f" + std::to_string(i)), data);
        want["many/f" + std::to_string(i)] = std::to_string(data.size()) + "\t" + sha_hex(data);
    }
    write(root_ / "single.txt", "one file beside the folder");
    // 26 is the length of that text.
    want["single.txt"] = "26\t" + sha_hex("one file beside the folder");
    ZipLimits small;
    small.max_32 = 100;
    // Seven entries (the folder, five files and single.txt) pass max_entries of 3, so the ZIP64
    // end record is written too.
    small.max_entries = 3;
    const std::string zip = home_.root() + "/z64.zip";
    uint64_t written = 0, promised = 0;
    ASSERT_TRUE(zip_to_file({item(top), item(root_ / "single.txt")}, zip, small, written, promised));
    EXPECT_EQ(written, promised);
    expect_unzip_ok(zip);
    EXPECT_EQ(read_back(zip), want);
}

TEST_F(ZipWriterTest, FileThatShrinksFailsTheArchive) {
    const fs::path top = root_ / "d";
    write(top / "f", std::string(1000, 'q'));
    ZipPlan plan;
    std::string error;
    ASSERT_TRUE(plan_zip({item(top)}, plan, error));
    // The file is cut after planning, so the length the plan promised can no longer be met.
    fs::resize_file(top / "f", 10);
    EXPECT_FALSE(send_zip(
        plan, [](const char*, std::size_t) { return true; }, error));
    // Sending fails, and the error text contains "shorter".
    EXPECT_NE(error.find("shorter"), std::string::npos) << error;
}

// A file past 4 GiB, sparse on tmpfs, and an archive of it written sparse
// too: the real ZIP64 fields, without 4 GiB of memory or disk.
TEST_F(ZipWriterTest, FilePast4GiBOnTmpfs) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm)) GTEST_SKIP() << "no /dev/shm";
    // The monotonic time makes the folder name differ between runs.
    const fs::path dir = shm / ("zelto-zip64-" + std::to_string(platform::monotonic_ms()));
    fs::create_directories(dir / "big");
    // The destructor removes the folder even when an ASSERT returns early.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{dir};
    // 4 GiB and 4101 bytes, past what the 32-bit size fields hold.
    const uint64_t size = (uint64_t{4} << 30) + 4096 + 5;
    {
        std::ofstream f(dir / "big" / "huge.img", std::ios::binary);
        // Seeking past the end and writing the last 5 bytes leaves the rest as a hole, so the file
        // is size bytes long but mostly unstored.
        f.seekp(static_cast<std::streamoff>(size - 5));
        f << "END!\n";
    }
    write(dir / "big" / "after.txt", "after the big one");

    const std::string zip = (dir / "out.zip").string();
    ZipPlan plan;
    std::string error;
    ASSERT_TRUE(plan_zip({item(dir / "big")}, plan, error));
    platform::OutputFile out = platform::open_for_write(zip, 0);
    ASSERT_NE(out, platform::kNoOutputFile);
    uint64_t written = 0;
    const std::string zeros(1 << 20, '\0');
    const int64_t started = platform::monotonic_ms();
    ASSERT_TRUE(send_zip(
        plan,
        [&](const char* data, std::size_t len) {
            written += len;
            // Whole runs of zeros become holes.
            if (len == zeros.size() && std::memcmp(data, zeros.data(), len) == 0) {
                return platform::skip_output(out, len);
            }
            return platform::write_output(out, data, len);
        },
        error))
        << error;
    // A skip at the end leaves the file shorter than written, so its length is set to match.
    ASSERT_TRUE(platform::set_output_size(out, written));
    std::printf("archive of %llu bytes written in %lld ms\n", static_cast<unsigned long long>(written),
                static_cast<long long>(platform::monotonic_ms() - started));
    platform::close_output(out);
    // The bytes handed to the sink must equal the planned length.
    EXPECT_EQ(written, plan.writer.total_bytes());

    const std::string check = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
i = z.getinfo("big/huge.img")
print(i.file_size, z.read("big/after.txt"), z.testzip())
)PY";
    std::ofstream(dir / "check.py") << check;
    const std::string out_text = run("python3 " + (dir / "check.py").string() + " " + zip + " 2>&1");
    // testzip returns None when every CRC checks out, and the printed size shows the ZIP64 size
    // was read back whole.
    EXPECT_EQ(out_text, std::to_string(size) + " b'after the big one' None\n");
}

}  // namespace
}  // namespace zelto
