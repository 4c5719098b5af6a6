/*
 * Tests write_sparse against a real file: the pieces go through write_sparse onto a file opened
 * with the platform calls, the size is set, and the file is read back with POSIX calls for its
 * bytes and the space it takes. The table test checks both the content and an upper bound on
 * allocated space for each case. The second test writes to a device that always fails and checks
 * the reason that comes back.
 */
#include "transfer/sparse_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/test_home.h"

namespace zelto {
namespace {

constexpr size_t kBlock = kSparseBlock;

// A file's bytes and the space it takes.
struct OnDisk {
    std::string bytes;
    uint64_t allocated = 0;
};

// Reads the whole file in 64 KiB reads, then takes its allocated size from fstat on the same
// descriptor.
OnDisk read_back(const std::string& path) {
    OnDisk out;
    const int fd = ::open(path.c_str(), O_RDONLY);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.bytes.append(buf, static_cast<size_t>(n));
    struct stat st {};
    ::fstat(fd, &st);
    // st_blocks counts 512-byte units actually allocated, so skipped blocks (holes) add nothing
    // here while the byte count still covers them.
    out.allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    ::close(fd);
    return out;
}

std::string data_block(size_t n, char c = 'd') { return std::string(n, c); }
std::string zeros(size_t n) { return std::string(n, '\0'); }

// Pieces are written in turn as frames arrive, from `start` on, and the
// size is set at the end as the receiver does: the bytes always match, and
// aligned blocks of zeros take no space.
TEST(SparseWrite, BytesMatchAndAlignedZeroBlocksTakeNoSpace) {
    struct Case {
        const char* name;
        uint64_t start;  // resume offset: the file already holds this many bytes
        std::vector<std::string> pieces;
        uint64_t most_allocated;  // bytes the file may take beyond its first `start`
    };
    // Worked case, "data between holes": blocks 0 to 3 are zeros and skipped; block 4 holds the
    // 100 data bytes and is written; the rest (block 4's tail, then blocks 5 to 8) are whole zero
    // blocks and skipped. One block is written, under the 2-block bound. In "over several frames"
    // the two half blocks arrive in separate calls, so neither is a whole block and both are
    // written.
    const Case cases[] = {
        {"all zeros", 0, {zeros(16 * kBlock)}, 0},
        {"zeros at the end are a hole too", 0, {data_block(kBlock), zeros(8 * kBlock)}, 2 * kBlock},
        {"data between holes",
         0,
         {zeros(4 * kBlock) + data_block(100) + zeros(4 * kBlock - 100) + zeros(kBlock)},
         2 * kBlock},
        {"unaligned zeros are written",
         0,
         {data_block(10) + zeros(kBlock) + data_block(kBlock - 10)},
         3 * kBlock},
        {"over several frames",
         0,
         {zeros(kBlock / 2), zeros(kBlock / 2), zeros(3 * kBlock), data_block(1)},
         kBlock},
        {"resumed at an odd offset",
         1000,
         {zeros(kBlock - 1000), zeros(4 * kBlock), data_block(5)},
         2 * kBlock},
        {"short zero runs are data", 0, {zeros(kBlock - 1) + data_block(1)}, 2 * kBlock},
    };
    testing::TempHome dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.root() + "/f";
        ::unlink(path.c_str());
        // The `start` bytes of 'o' stand for what a resumed file already holds, so the comparison
        // covers them too.
        std::string want = data_block(static_cast<size_t>(c.start), 'o');
        platform::OutputFile file = platform::open_for_write(path, 0);
        ASSERT_NE(file, platform::kNoOutputFile);
        // Written directly rather than through write_sparse, so the write position equals `start`,
        // as write_sparse requires of `position`.
        ASSERT_TRUE(platform::write_output(file, want.data(), want.size()));
        uint64_t position = c.start;
        for (const std::string& piece : c.pieces) {
            platform::FileError error;
            ASSERT_TRUE(write_sparse(file, position, reinterpret_cast<const uint8_t*>(piece.data()),
                                     piece.size(), &error))
                << error.reason;
            position += piece.size();
            want += piece;
        }
        // Needed because a skipped last block leaves the file short: in "zeros at the end" the
        // file would end after its first block without this.
        ASSERT_TRUE(platform::set_output_size(file, position));
        platform::close_output(file);
        const OnDisk got = read_back(path);
        EXPECT_EQ(got.bytes.size(), want.size());
        EXPECT_TRUE(got.bytes == want) << "content differs";
        // The bound is the resumed prefix, the case's allowance, and 4096 bytes of slack.
        EXPECT_LE(got.allocated, c.start + c.most_allocated + 4096);
    }
}

// /dev/full fails every write with ENOSPC; the 100 data bytes are not a whole block, so they reach
// the final write_output, whose error text must come back in `reason`. A raw descriptor is passed
// as the OutputFile.
TEST(SparseWrite, AFailedWriteSaysWhy) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string data = data_block(100);
    platform::FileError error;
    EXPECT_FALSE(write_sparse(fd, 0, reinterpret_cast<const uint8_t*>(data.data()), data.size(), &error));
    EXPECT_EQ(error.reason, "No space left on device");
    ::close(fd);
}

}  // namespace
}  // namespace zelto
