/*
 * Drives file_reader against real files in a temporary folder and checks the frame stream it
 * produces. Each test scans a root with scan_root and starts the reader on its own thread. A
 * ReaderStart points the reader at the list, the roots, a stop flag, a cipher and a ChunkQueue.
 * The test then drains the queue as the sender would: it tags the frames, keeps the bytes and the
 * accounting chunks, and releases each batch. The bytes are decoded with the test cipher and
 * compared as describe() text built by the helpers below. Files are changed between the scan and
 * the read to show when the reader resumes, starts over or skips an item.
 */
#include "send/file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <chrono>
#include <filesystem>
#include <thread>

#include "send/scan.h"
#include "testing/test_frames.h"

namespace zelto {
namespace {

using testing::DecodedFrame;
using testing::TempDir;

// What one drained reader run produced.
struct ReaderRun {
    std::string bytes;              // everything the sender would write
    std::vector<SendChunk> chunks;  // in order
    // Highest buffers_made() seen after any pop, used to check that the pool never grows past its
    // capacity.
    size_t most_buffers = 0;
};

// Runs one reader to its end and drains the queue like the stream sender.
ReaderRun run_reader(const ScanList& entries, const std::vector<TransferRoot>& roots, uint64_t index,
                     uint64_t offset) {
    ChunkQueue queue;
    std::atomic<bool> stop{false};
    FrameCipher cipher = testing::test_cipher();
    // This copy is taken before the reader thread starts, so the drain loop tags frames with its
    // own object and never touches the cipher the reader holds a pointer to.
    const FrameCipher keys = cipher;
    ReaderStart start{index, offset, &entries, &roots, &stop, &cipher, &queue};
    std::thread reader([&] { file_reader(start); });
    ReaderRun run;
    // pop() yields null once no batch is left and the reader is done, which ends the loop before
    // the join.
    while (FrameBatch* batch = queue.pop()) {
        // Tags are added on the consuming side before the bytes are kept, so decode_frames sees
        // the stream as it would be sent.
        tag_pending_frames(*batch, keys);
        run.bytes.append(reinterpret_cast<const char*>(batch->data.data()), batch->used);
        size_t sum = 0;
        // Each chunk records the size of one frame, so the sizes must add up to the bytes used in
        // the batch.
        for (const SendChunk& c : batch->chunks) sum += c.frame_size;
        EXPECT_EQ(sum, batch->used) << "records cover the batch exactly";
        run.chunks.insert(run.chunks.end(), batch->chunks.begin(), batch->chunks.end());
        // Sampled while the reader may still be running, so this keeps the peak the pool reached.
        run.most_buffers = std::max(run.most_buffers, queue.buffers_made());
        // Hands the buffer back to the pool; the reader waits for a buffer once the pool is full.
        queue.release(batch);
    }
    reader.join();
    return run;
}

// Scans one root as root 0 with no callback. A failed scan fails the calling test but still
// returns whatever was listed.
ScanList scan(const TransferRoot& root) {
    ScanList entries;
    std::atomic<bool> cancel{false};
    uint64_t skipped = 0;
    EXPECT_TRUE(scan_root(root.source, root, 0, entries, cancel, skipped, nullptr));
    return entries;
}

// The modification time in ms the scan saw, which the header announces
// while the file is unchanged.
uint64_t ms(const ScanEntry& e) { return static_cast<uint64_t>(e.mtime_ns / 1000000); }

// describe() text expected for a file header frame: item i, path p, size s, modification time m in
// ms, and starting offset o.
std::string header(uint64_t i, const std::string& p, uint64_t s, uint64_t m, uint64_t o) {
    return "2 {\"i\":" + std::to_string(i) + ",\"p\":\"" + p + "\",\"s\":" + std::to_string(s) +
           ",\"m\":" + std::to_string(m) + ",\"o\":" + std::to_string(o) + "}";
}
// describe() text for a data frame of n bytes; the payload itself is checked through data_of.
std::string data(size_t n) { return "3 <" + std::to_string(n) + ">"; }
std::string file_end(uint64_t i) { return "4 {\"i\":" + std::to_string(i) + "}"; }
// describe() text of the frame that closes the stream.
const std::string kEnd = "6 {}";

// Joins the payloads of all data frames in order, giving the bytes the receiver would write.
std::string data_of(const std::vector<DecodedFrame>& frames) {
    std::string out;
    for (const DecodedFrame& f : frames) {
        if (f.type == kFrameData) out += f.payload;
    }
    return out;
}

TEST(FileReader, SendsEveryEntryInOrderFromTheStart) {
    TempDir dir;
    // big.bin is one byte over two 1048576-byte frames, so it goes out as 1048576, 1048576 and 1.
    // two.bin is exactly two full frames.
    dir.write("docs/big.bin", 2 * 1048576 + 1);
    dir.write("docs/empty.txt", 0);
    dir.write("docs/sub/gone.txt", 10);
    dir.write("docs/sub/two.bin", 2 * 1048576);
    const TransferRoot root{"docs", true, dir.path("docs"), ""};
    const ScanList entries = scan(root);
    // Removed after the scan, so the list still holds it as item 4. The reader reports it as
    // skipped instead of dropping it.
    std::filesystem::remove(dir.path("docs/sub/gone.txt"));

    ReaderRun run = run_reader(entries, {root}, 0, 0);
    std::vector<DecodedFrame> frames = testing::decode_frames(testing::test_cipher(), run.bytes);
    // Scan positions: 0 docs, 1 big.bin, 2 empty.txt, 3 docs/sub, 4 gone.txt, 5 two.bin. Files
    // come before the subfolder.
    const uint64_t m1 = ms(entries[1]), m2 = ms(entries[2]), m5 = ms(entries[5]);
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
    // The first 2097153 data bytes are big.bin's content; two.bin's bytes follow them.
    EXPECT_EQ(data_of(frames).substr(0, 2097153), TempDir::pattern(2097153));

    // The accounting records match the frames one for one.
    ASSERT_EQ(run.chunks.size(), frames.size());
    // One kind per expected frame above, in the same order.
    const ChunkKind kinds[] = {ChunkKind::Folder,    ChunkKind::FileStart, ChunkKind::Data,
                               ChunkKind::Data,      ChunkKind::Data,      ChunkKind::FileEnd,
                               ChunkKind::FileStart, ChunkKind::FileEnd,   ChunkKind::Folder,
                               ChunkKind::Skipped,   ChunkKind::FileStart, ChunkKind::Data,
                               ChunkKind::Data,      ChunkKind::FileEnd,   ChunkKind::End};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(run.chunks[i].kind, kinds[i]) << "chunk " << i;
        // Only data chunks count bytes, and they count the payload length rather than the frame
        // size.
        EXPECT_EQ(run.chunks[i].bytes, frames[i].type == kFrameData ? frames[i].payload.size() : 0u);
    }
    // chunks[4] is big.bin's last one-byte data frame and chunks[9] is the skipped gone.txt; each
    // carries its scan position.
    EXPECT_EQ(run.chunks[4].index, 1u);
    EXPECT_EQ(run.chunks[9].index, 4u);
}

TEST(FileReader, ResumeStartsTheFirstFileAtTheOffsetAndLaterFilesAtZero) {
    TempDir dir;
    dir.write("set/a.bin", 100);
    dir.write("set/b.bin", 5000000, 3);
    dir.write("set/c.bin", 7);
    const TransferRoot root{"set", true, dir.path("set"), ""};
    const ScanList entries = scan(root);

    // Item 2 is set/b.bin (0 is the folder, 1 is a.bin). From offset 3000000 of 5000000, 2000000
    // bytes are left: one full 1048576-byte frame and 951424 bytes in a second one.
    ReaderRun run = run_reader(entries, {root}, 2, 3000000);
    std::vector<DecodedFrame> frames = testing::decode_frames(testing::test_cipher(), run.bytes);
    const std::vector<std::string> want = {
        header(2, "set/b.bin", 5000000, ms(entries[2]), 3000000),
        data(1048576),
        data(951424),
        file_end(2),
        header(3, "set/c.bin", 7, ms(entries[3]), 0),
        data(7),
        file_end(3),
        kEnd,
    };
    EXPECT_EQ(testing::describe(frames), want);
    EXPECT_EQ(data_of(frames), TempDir::pattern(5000000, 3).substr(3000000) + TempDir::pattern(7));
    // The first chunk is the header, and it records the resume offset.
    EXPECT_EQ(run.chunks[0].offset, 3000000u);

    // A start beyond the list sends only the end frame.
    run = run_reader(entries, {root}, entries.size(), 0);
    EXPECT_EQ(testing::describe(testing::decode_frames(testing::test_cipher(), run.bytes)),
              std::vector<std::string>{kEnd});
}

// Rewrites a file in place, keeping its size (and inode): what an editor
// or a program saving over it does.
void overwrite(const std::string& path, const std::string& data) {
    // Opening for both reading and writing does not truncate, so the bytes are replaced while the
    // size and inode stay the same.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Current modification time in milliseconds, the unit the header announces. The stat result is not
// checked.
uint64_t mtime_ms_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// describe() text of a skipped-item frame with its reason.
std::string skipped(uint64_t i, const std::string& p, const std::string& why) {
    return "5 {\"i\":" + std::to_string(i) + ",\"p\":\"" + p + "\",\"why\":\"" + why + "\"}";
}

TEST(FileReader, ResumedFileThatChangedSinceTheScanStartsOverAtZero) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        // 5000 when the file is as scanned, 0 when the reader has to start the file over.
        uint64_t want_offset;
        uint8_t want_seed;  // of the data sent from the offset on
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, 5000, 1},
        {"rewritten in place, same size",
         [](const std::string& p) { overwrite(p, TempDir::pattern(10000, 2)); }, 0, 2},
        // The change time shows a rewrite even when the old modification
        // time is put back.
        {"rewritten, modification time put back",
         [](const std::string& p) {
             const auto before = std::filesystem::last_write_time(p);
             overwrite(p, TempDir::pattern(10000, 2));
             // Puts the old modification time back, so only the change time reveals the rewrite.
             std::filesystem::last_write_time(p, before);
         },
         0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A single file root, so the list holds only item 0.
        const std::string path = dir.write("f.bin", 10000, 1);
        const TransferRoot root{"f.bin", false, path, ""};
        ScanList entries = scan(root);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a later time for the change
        c.change(path);

        // Resumes at byte 5000 of 10000.
        ReaderRun run = run_reader(entries, {root}, 0, 5000);
        std::vector<DecodedFrame> frames = testing::decode_frames(testing::test_cipher(), run.bytes);
        ASSERT_GE(frames.size(), 2u);
        // The header announces the version sent.
        EXPECT_EQ(frames[0].payload, header(0, "f.bin", 10000, mtime_ms_of(path), c.want_offset).substr(2));
        EXPECT_EQ(run.chunks[0].offset, c.want_offset);
        // Unchanged: seed 1 from byte 5000. Changed: all 10000 bytes of seed 2 from byte 0.
        EXPECT_EQ(data_of(frames), TempDir::pattern(10000, c.want_seed).substr(c.want_offset));
        EXPECT_EQ(testing::describe(frames).back(), kEnd);
    }
}

// Only the file the scan saw is read: a link or another file put in its
// place, or a size other than the offer announced, makes it a skipped item.
TEST(FileReader, FileThatIsNoLongerTheOneScannedIsSkippedWithoutData) {
    struct Case {
        const char* name;
        std::function<void(TempDir& dir)> change;
        const char* why;
    };
    // Item 1 is set/f.bin, after the folder at 0. Each change happens after the scan and before
    // the read.
    const Case cases[] = {
        {"replaced by a link to another file",
         [](TempDir& dir) {
             dir.write("secret.bin", 3000, 9);
             std::filesystem::remove(dir.path("set/f.bin"));
             // A link now stands where the scanned file was, and it is not opened.
             std::filesystem::create_symlink(dir.path("secret.bin"), dir.path("set/f.bin"));
         },
         kSkipCouldNotOpen},
        {"replaced by another file of the same size",
         [](TempDir& dir) {
             dir.write("other.bin", 3000, 9);
             // Same size but a different file, so its identity differs from the one the scan
             // recorded.
             std::filesystem::rename(dir.path("other.bin"), dir.path("set/f.bin"));
         },
         kSkipChanged},
        {"replaced by a FIFO",
         [](TempDir& dir) {
             std::filesystem::remove(dir.path("set/f.bin"));
             ASSERT_EQ(mkfifo(dir.path("set/f.bin").c_str(), 0600), 0);
         },
         kSkipCouldNotOpen},
        {"grown", [](TempDir& dir) { dir.write("set/f.bin", 4000, 1); }, kSkipChanged},
        {"shrunk", [](TempDir& dir) { dir.write("set/f.bin", 1500, 1); }, kSkipChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("set/f.bin", 3000, 1);
        const TransferRoot root{"set", true, dir.path("set"), ""};
        const ScanList entries = scan(root);
        c.change(dir);
        ReaderRun run = run_reader(entries, {root}, 1, 0);
        EXPECT_EQ(testing::describe(testing::decode_frames(testing::test_cipher(), run.bytes)),
                  (std::vector<std::string>{skipped(1, "set/f.bin", c.why), kEnd}));
        EXPECT_EQ(run.chunks[0].kind, ChunkKind::Skipped);
        EXPECT_STREQ(run.chunks[0].why, c.why);
    }
}

TEST(FileReader, RootThatIsALinkIsReadAndLeftOutItemsAreSentAsSkipped) {
    TempDir dir;
    dir.write("real.bin", 10, 4);
    std::filesystem::create_symlink(dir.path("real.bin"), dir.path("via-link.bin"));
    // The root itself is a link; the scan follows it, so the target's data is sent.
    const TransferRoot file_root{"via-link.bin", false, dir.path("via-link.bin"), ""};
    ScanList entries = scan(file_root);
    ReaderRun run = run_reader(entries, {file_root}, 0, 0);
    EXPECT_EQ(data_of(testing::decode_frames(testing::test_cipher(), run.bytes)), TempDir::pattern(10, 4));

    dir.write("set/a.txt", 3);
    std::filesystem::create_symlink(dir.path("real.bin"), dir.path("set/b-link"));
    // Inside a folder root, a link and a pipe are listed but not read.
    ASSERT_EQ(mkfifo(dir.path("set/c-pipe").c_str(), 0600), 0);
    const TransferRoot root{"set", true, dir.path("set"), ""};
    entries = scan(root);
    run = run_reader(entries, {root}, 0, 0);
    EXPECT_EQ(
        testing::describe(testing::decode_frames(testing::test_cipher(), run.bytes)),
        (std::vector<std::string>{"1 {\"i\":0,\"p\":\"set\"}", header(1, "set/a.txt", 3, ms(entries[1]), 0),
                                  data(3), file_end(1), skipped(2, "set/b-link", kSkipLink),
                                  skipped(3, "set/c-pipe", kSkipNotAFile), kEnd}));
}

// A file rewritten while it is read is not finished on that connection: a
// Restart chunk ends it, and the next connection reads the file from its
// start. Changed again on that read, it is skipped.
TEST(FileReader, FileChangedWhileReadIsSentAgainOnceThenSkipped) {
    TempDir dir;
    const size_t size = 40 * 1048576;  // more than the frames in flight, so the read is under way
    const std::string path = dir.write("big.bin", size, 1);
    const TransferRoot root{"big.bin", false, path, ""};
    const ScanList entries = scan(root);
    // Shared by all three runs, so the reader can see that item 0 was already torn once before.
    SourceReads reads;

    // Drains the reader; `during` runs once the first batch is out.
    const auto run_changing = [&](const std::function<void()>& during) {
        ChunkQueue queue;
        std::atomic<bool> stop{false};
        FrameCipher cipher = testing::test_cipher();
        const FrameCipher keys = cipher;
        const std::vector<TransferRoot> roots{root};
        // The eighth field passes the SourceReads record; the other tests leave it out.
        ReaderStart start{0, 0, &entries, &roots, &stop, &cipher, &queue, &reads};
        std::thread reader([&] { file_reader(start); });
        ReaderRun run;
        bool first = true;
        while (FrameBatch* batch = queue.pop()) {
            tag_pending_frames(*batch, keys);
            run.bytes.append(reinterpret_cast<const char*>(batch->data.data()), batch->used);
            run.chunks.insert(run.chunks.end(), batch->chunks.begin(), batch->chunks.end());
            queue.release(batch);
            // The rewrite happens after the first batch is handed out, while the 40 MiB read is
            // still under way.
            if (first) during();
            first = false;
        }
        reader.join();
        return run;
    };

    // Rewritten with seed 2 during the first run.
    ReaderRun run = run_changing([&] { overwrite(path, TempDir::pattern(size, 2)); });
    ASSERT_FALSE(run.chunks.empty());
    EXPECT_EQ(run.chunks.back().kind, ChunkKind::Restart);
    for (const SendChunk& c : run.chunks) EXPECT_NE(c.kind, ChunkKind::FileEnd);
    ASSERT_NE(reads.find(0), nullptr);
    // Exactly one torn read is now recorded for item 0.
    EXPECT_EQ(reads.find(0)->torn_reads, 1);

    // Resumed at any offset, the new version is sent whole.
    run = run_changing([] {});
    std::vector<DecodedFrame> frames = testing::decode_frames(testing::test_cipher(), run.bytes);
    // Header offset 0 and the modification time of the seed 2 version.
    EXPECT_EQ(frames.front().payload, header(0, "big.bin", size, mtime_ms_of(path), 0).substr(2));
    EXPECT_EQ(data_of(frames), TempDir::pattern(size, 2));
    EXPECT_EQ(testing::describe(frames).back(), kEnd);

    // A second change while it is read: skipped.
    run = run_changing([&] { overwrite(path, TempDir::pattern(size, 3)); });
    frames = testing::decode_frames(testing::test_cipher(), run.bytes);
    const std::vector<std::string> described = testing::describe(frames);
    ASSERT_GE(described.size(), 2u);
    // The skipped frame comes just before the end frame.
    EXPECT_EQ(described[described.size() - 2], skipped(0, "big.bin", kSkipChanged));
    EXPECT_EQ(described.back(), kEnd);
}

TEST(FileReader, FramesInFlightStayWithinThePoolAndAStopEndsABlockedReader) {
    TempDir dir;
    const size_t size = 40 * 1048576;
    const std::string path = dir.write("large.bin", size);
    const TransferRoot root{"large.bin", false, path, ""};
    const ScanList entries = scan(root);

    // Drained to the end: never more buffers than the capacity.
    ReaderRun run = run_reader(entries, {root}, 0, 0);
    // The peak pool size over the whole run stays within kChunkQueueCapacity.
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
    // Waits up to 1000 × 10 ms = 10 s for the reader to fill every buffer while nothing is
    // consumed.
    for (int i = 0; i < 1000 && queue.ready_count() < kChunkQueueCapacity; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(queue.ready_count(), kChunkQueueCapacity);
    // Every buffer is made and every one is ready, so the reader can only wait.
    EXPECT_EQ(queue.buffers_made(), kChunkQueueCapacity);
    // Both the stop flag and the close are used to release the waiting reader; the join below
    // returns only once it has ended.
    stop.store(true);
    queue.close();
    reader.join();
    size_t batches = 0;
    bool saw_end = false;
    // After the close, pop still hands out the batches already pushed, and then returns null.
    while (FrameBatch* batch = queue.pop()) {
        ++batches;
        for (const SendChunk& c : batch->chunks) saw_end |= c.kind == ChunkKind::End;
        queue.release(batch);
    }
    EXPECT_EQ(batches, kChunkQueueCapacity) << "batches pushed before the close are still handed out";
    EXPECT_FALSE(saw_end);
}

TEST(FileReader, SourceReadsKeepOnlyTheLatestFiles) {
    SourceReads reads;
    // Remembers kRemembered + 10 files, numbered 0 upward, each with the same record.
    for (uint64_t i = 0; i < SourceReads::kRemembered + 10; ++i) reads.remember(i, SourceRead{true, 1, 2, 0});
    // Only the newest kRemembered stay; the first ones, such as item 0, are gone.
    EXPECT_EQ(reads.size(), SourceReads::kRemembered);
    EXPECT_EQ(reads.find(0), nullptr);
    ASSERT_NE(reads.find(SourceReads::kRemembered + 9), nullptr);
    EXPECT_TRUE(reads.find(SourceReads::kRemembered + 9)->seen);
}

}  // namespace
}  // namespace zelto
