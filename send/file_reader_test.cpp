#include "send/file_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "send/scan.h"
#include "send/test_frames.h"

namespace zelto {
namespace {

using testing::DecodedFrame;
using testing::TempDir;

struct ReaderRun {
    std::string bytes;              // everything the sender would write
    std::vector<SendChunk> chunks;  // in order
    size_t most_buffers = 0;
};

// Runs one reader to its end and drains the queue like the stream sender.
ReaderRun run_reader(const std::vector<ScanEntry>& entries, const std::vector<TransferRoot>& roots,
                     uint64_t index, uint64_t offset) {
    ChunkQueue queue;
    std::atomic<bool> stop{false};
    FrameCipher cipher = testing::test_cipher();
    ReaderStart start{index, offset, &entries, &roots, &stop, &cipher, &queue};
    std::thread reader([&] { file_reader(start); });
    ReaderRun run;
    while (FrameBatch* batch = queue.pop()) {
        run.bytes.append(reinterpret_cast<const char*>(batch->data.data()), batch->used);
        size_t sum = 0;
        for (const SendChunk& c : batch->chunks) sum += c.frame_size;
        EXPECT_EQ(sum, batch->used) << "records cover the batch exactly";
        run.chunks.insert(run.chunks.end(), batch->chunks.begin(), batch->chunks.end());
        run.most_buffers = std::max(run.most_buffers, queue.buffers_made());
        queue.release(batch);
    }
    reader.join();
    return run;
}

std::vector<ScanEntry> scan(const TransferRoot& root) {
    std::vector<ScanEntry> entries;
    std::atomic<bool> cancel{false};
    uint64_t skipped = 0;
    EXPECT_TRUE(scan_root(root.source, root, 0, entries, cancel, skipped, nullptr));
    return entries;
}

std::string header(uint64_t i, const std::string& p, uint64_t s, uint64_t m, uint64_t o) {
    return "2 {\"i\":" + std::to_string(i) + ",\"p\":\"" + p + "\",\"s\":" + std::to_string(s) +
           ",\"m\":" + std::to_string(m) + ",\"o\":" + std::to_string(o) + "}";
}
std::string data(size_t n) { return "3 <" + std::to_string(n) + ">"; }
std::string file_end(uint64_t i) { return "4 {\"i\":" + std::to_string(i) + "}"; }
const std::string kEnd = "6 {}";

std::string data_of(const std::vector<DecodedFrame>& frames) {
    std::string out;
    for (const DecodedFrame& f : frames) {
        if (f.type == kFrameData) out += f.payload;
    }
    return out;
}

TEST(FileReader, SendsEveryEntryInOrderFromTheStart) {
    TempDir dir;
    dir.write("docs/big.bin", 2 * 1048576 + 1);
    dir.write("docs/empty.txt", 0);
    dir.write("docs/sub/gone.txt", 10);
    dir.write("docs/sub/two.bin", 2 * 1048576);
    const TransferRoot root{"docs", true, dir.path("docs"), ""};
    const std::vector<ScanEntry> entries = scan(root);
    std::filesystem::remove(dir.path("docs/sub/gone.txt"));

    ReaderRun run = run_reader(entries, {root}, 0, 0);
    std::vector<DecodedFrame> frames = testing::decode_frames(testing::test_cipher(), run.bytes);
    const uint64_t m1 = entries[1].mtime, m2 = entries[2].mtime, m5 = entries[5].mtime;
    const std::vector<std::string> want = {
        "1 {\"i\":0,\"p\":\"docs\"}",
        header(1, "docs/big.bin", 2097153, m1, 0),
        data(1048576),
        data(1048576),
        data(1),
        file_end(1),
        header(2, "docs/empty.txt", 0, m2, 0),
        file_end(2),
        "1 {\"i\":3,\"p\":\"docs/sub\"}",
        "5 {\"i\":4,\"p\":\"docs/sub/gone.txt\",\"why\":\"could not open\"}",
        header(5, "docs/sub/two.bin", 2097152, m5, 0),
        data(1048576),
        data(1048576),
        file_end(5),
        kEnd,
    };
    EXPECT_EQ(testing::describe(frames), want);
    EXPECT_EQ(data_of(frames).substr(0, 2097153), TempDir::pattern(2097153));

    // The accounting records match the frames one for one.
    ASSERT_EQ(run.chunks.size(), frames.size());
    const ChunkKind kinds[] = {ChunkKind::Folder,    ChunkKind::FileStart, ChunkKind::Data,
                               ChunkKind::Data,      ChunkKind::Data,      ChunkKind::FileEnd,
                               ChunkKind::FileStart, ChunkKind::FileEnd,   ChunkKind::Folder,
                               ChunkKind::Skipped,   ChunkKind::FileStart, ChunkKind::Data,
                               ChunkKind::Data,      ChunkKind::FileEnd,   ChunkKind::End};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(run.chunks[i].kind, kinds[i]) << "chunk " << i;
        EXPECT_EQ(run.chunks[i].bytes, frames[i].type == kFrameData ? frames[i].payload.size() : 0u);
    }
    EXPECT_EQ(run.chunks[4].index, 1u);
    EXPECT_EQ(run.chunks[9].index, 4u);
}

TEST(FileReader, ResumeStartsTheFirstFileAtTheOffsetAndLaterFilesAtZero) {
    TempDir dir;
    dir.write("set/a.bin", 100);
    dir.write("set/b.bin", 5000000, 3);
    dir.write("set/c.bin", 7);
    const TransferRoot root{"set", true, dir.path("set"), ""};
    const std::vector<ScanEntry> entries = scan(root);

    ReaderRun run = run_reader(entries, {root}, 2, 3000000);
    std::vector<DecodedFrame> frames = testing::decode_frames(testing::test_cipher(), run.bytes);
    const std::vector<std::string> want = {
        header(2, "set/b.bin", 5000000, entries[2].mtime, 3000000),
        data(1048576),
        data(951424),
        file_end(2),
        header(3, "set/c.bin", 7, entries[3].mtime, 0),
        data(7),
        file_end(3),
        kEnd,
    };
    EXPECT_EQ(testing::describe(frames), want);
    EXPECT_EQ(data_of(frames), TempDir::pattern(5000000, 3).substr(3000000) + TempDir::pattern(7));
    EXPECT_EQ(run.chunks[0].offset, 3000000u);

    // A start beyond the list sends only the end frame.
    run = run_reader(entries, {root}, entries.size(), 0);
    EXPECT_EQ(testing::describe(testing::decode_frames(testing::test_cipher(), run.bytes)),
              std::vector<std::string>{kEnd});
}

TEST(FileReader, ResumedFileThatChangedSinceTheScanStartsOverAtZero) {
    struct Case {
        const char* name;
        size_t new_size;  // 0: leave the file as scanned
        bool touch;       // give it another modification time
        uint64_t want_offset;
        std::string want_data;
    };
    const std::string v1 = TempDir::pattern(10000, 1);
    const std::string v2 = TempDir::pattern(10000, 2);
    const Case cases[] = {
        {"unchanged", 0, false, 5000, v1.substr(5000)},
        {"rewritten, same size", 10000, true, 0, v2},
        {"grown", 12000, false, 0, TempDir::pattern(12000, 2).substr(0, 10000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("f.bin", 10000, 1);
        const TransferRoot root{"f.bin", false, path, ""};
        std::vector<ScanEntry> entries = scan(root);
        const auto scanned_time = std::filesystem::last_write_time(path);
        if (c.new_size != 0) dir.write("f.bin", c.new_size, 2);
        std::filesystem::last_write_time(path,
                                         c.touch ? scanned_time + std::chrono::seconds(5) : scanned_time);

        ReaderRun run = run_reader(entries, {root}, 0, 5000);
        std::vector<DecodedFrame> frames = testing::decode_frames(testing::test_cipher(), run.bytes);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[0].payload, header(0, "f.bin", 10000, entries[0].mtime, c.want_offset).substr(2));
        EXPECT_EQ(run.chunks[0].offset, c.want_offset);
        EXPECT_EQ(data_of(frames), c.want_data);
        EXPECT_EQ(testing::describe(frames).back(), kEnd);
    }
}

TEST(FileReader, FileShorterThanScannedIsSkippedAfterItsData) {
    TempDir dir;
    const std::string path = dir.write("short.bin", 1500);
    const TransferRoot root{"short.bin", false, path, ""};
    std::vector<ScanEntry> entries = {{0, "short.bin", 4000, 42, false}};  // as if it shrank
    ReaderRun run = run_reader(entries, {root}, 0, 0);
    EXPECT_EQ(testing::describe(testing::decode_frames(testing::test_cipher(), run.bytes)),
              (std::vector<std::string>{header(0, "short.bin", 4000, 42, 0), data(1500),
                                        "5 {\"i\":0,\"p\":\"short.bin\",\"why\":\"changed while sending\"}",
                                        kEnd}));
}

TEST(FileReader, FramesInFlightStayWithinThePoolAndAStopEndsABlockedReader) {
    TempDir dir;
    const size_t size = 40 * 1048576;
    const std::string path = dir.write("large.bin", size);
    const TransferRoot root{"large.bin", false, path, ""};
    const std::vector<ScanEntry> entries = scan(root);

    // Drained to the end: never more buffers than the capacity.
    ReaderRun run = run_reader(entries, {root}, 0, 0);
    EXPECT_LE(run.most_buffers, kChunkQueueCapacity);
    EXPECT_EQ(run.chunks.back().kind, ChunkKind::End);

    // Nobody consumes: the reader fills the pool and waits; closing the
    // queue releases it without an end frame.
    ChunkQueue queue;
    std::atomic<bool> stop{false};
    FrameCipher cipher = testing::test_cipher();
    const std::vector<TransferRoot> roots{root};
    ReaderStart start{0, 0, &entries, &roots, &stop, &cipher, &queue};
    std::thread reader([&] { file_reader(start); });
    for (int i = 0; i < 1000 && queue.ready_count() < kChunkQueueCapacity; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(queue.ready_count(), kChunkQueueCapacity);
    EXPECT_EQ(queue.buffers_made(), kChunkQueueCapacity);
    stop.store(true);
    queue.close();
    reader.join();
    size_t batches = 0;
    bool saw_end = false;
    while (FrameBatch* batch = queue.pop()) {
        ++batches;
        for (const SendChunk& c : batch->chunks) saw_end |= c.kind == ChunkKind::End;
        queue.release(batch);
    }
    EXPECT_EQ(batches, kChunkQueueCapacity) << "batches pushed before the close are still handed out";
    EXPECT_FALSE(saw_end);
}

}  // namespace
}  // namespace zelto
