// Resume records: the text form (resume_record_format.h) against malformed
// input, the check of a record against the disk, and the folder of records
// (drop, age, count).
#include "transfer/resume_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "testing/platform_facts.h"
#include "testing/test_home.h"
#include "transfer/resume_hooks.h"
#include "transfer/stream_format.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, so a case can write a deep path into a fresh tree; the
// stream is a temporary, so the data is flushed and the file closed before the next statement.
void write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Covers the awkward parts of the text form: spaces in the folder and root names, a root whose
// dest differs from its name, one done item of each kind D, F and S, and a partial with a negative
// mtime.
ResumeRecord sample() {
    ResumeRecord r;
    r.peer_id = "0011223344556677";
    r.save_dir = "/tmp/save here";
    r.roots = {{"Photos", true, "", "Photos"}, {"a b.txt", false, "", "a b (2).txt"}};
    r.total_bytes = 3000;
    r.total_files = 3;
    r.total_dirs = 1;
    r.done = {{'D', 0, "Photos"}, {'F', 1000, "Photos/x.jpg"}, {'S', 0, ""}};
    r.has_partial = true;
    r.partial_size = 2000;
    r.partial_mtime = -5;
    r.partial_path = "Photos/y.jpg";
    return r;
}

// Builds the text the way a stream notes it: the header, one line per done item numbered by its
// position, then the partial line. A formatter that refuses is reported but does not stop, so the
// caller still gets the text built so far.
std::string text_of(const ResumeRecord& r) {
    std::string text, line;
    EXPECT_TRUE(format_resume_header(r, text));
    for (size_t i = 0; i < r.done.size(); ++i) {
        EXPECT_TRUE(format_resume_item(i, r.done[i], line));
        text += line;
    }
    // The partial takes the index right after the last done item, 3 for sample(), which is the
    // only place the item parser accepts it.
    if (r.has_partial) {
        EXPECT_TRUE(
            format_resume_partial(r.done.size(), r.partial_size, r.partial_mtime, r.partial_path, line));
        text += line;
    }
    return text;
}

TEST(ResumeRecordText, RoundTrips) {
    const ResumeRecord r = sample();
    ResumeRecord back;
    ASSERT_TRUE(parse_resume_record(text_of(r), back));
    EXPECT_EQ(back.peer_id, r.peer_id);
    EXPECT_EQ(back.save_dir, r.save_dir);
    ASSERT_EQ(back.roots.size(), 2u);
    EXPECT_EQ(back.roots[1].name, "a b.txt");
    EXPECT_EQ(back.roots[1].dest, "a b (2).txt");
    EXPECT_TRUE(back.roots[0].dir);
    EXPECT_EQ(back.total_bytes, 3000u);
    ASSERT_EQ(back.done.size(), 3u);
    EXPECT_EQ(back.done[1].path, "Photos/x.jpg");
    EXPECT_EQ(back.done[1].size, 1000u);
    EXPECT_EQ(back.done[2].kind, 'S');
    EXPECT_TRUE(back.has_partial);
    EXPECT_EQ(back.partial_mtime, -5);
    EXPECT_EQ(back.partial_path, "Photos/y.jpg");

    // Names that cannot be kept on one line make no record.
    ResumeRecord bad = r;
    // Fields are separated by tabs and lines by newlines, so a tab in a root's dest or a newline
    // in an item path cannot be written, and the formatter refuses the whole line.
    bad.roots[0].dest = "a\tb";
    std::string out;
    EXPECT_FALSE(format_resume_header(bad, out));
    EXPECT_FALSE(format_resume_item(0, {'F', 1, "x\ny"}, out));
}

TEST(ResumeRecordText, MalformedHeadersAreRefused) {
    // Every case here must make the whole parse fail, unlike bad item lines, which only end the
    // item list.
    const std::string good = text_of(sample());
    const std::string header_end = "items\n";
    // head is the good text without its "items" line, so a case can append an extra header line
    // and then put "items" back.
    const std::string head = good.substr(0, good.find(header_end));
    // The "binary" case passes its length, 18 (15 for the first line plus NUL, 0xff and newline),
    // so the embedded NUL stays in the string.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other magic", "zelto-resume 2\n" + good.substr(good.find('\n') + 1)},
        {"no items line", head},
        {"no peer", std::string("zelto-resume 1\nfolder\t/x\ntotals\t1\t1\t0\nroot\t0\ta\ta\nitems\n")},
        {"no root", std::string("zelto-resume 1\npeer\tp\nfolder\t/x\ntotals\t1\t1\t0\nitems\n")},
        {"bad totals",
         std::string("zelto-resume 1\npeer\tp\nfolder\t/x\ntotals\t1\t-1\t0\nroot\t0\ta\ta\nitems\n")},
        {"huge number",
         std::string("zelto-resume 1\npeer\tp\nfolder\t/x\ntotals\t99999999999999999999\t1\t0\n"
                     "root\t0\ta\ta\nitems\n")},
        {"bad root kind",
         std::string("zelto-resume 1\npeer\tp\nfolder\t/x\ntotals\t1\t1\t0\nroot\t2\ta\ta\nitems\n")},
        {"root without dest",
         std::string("zelto-resume 1\npeer\tp\nfolder\t/x\ntotals\t1\t1\t0\nroot\t0\ta\nitems\n")},
        {"unknown line", head + "colour\tblue\n" + header_end},
        {"two peers", head + "peer\tq\n" + header_end},
        {"binary", std::string("zelto-resume 1\n\0\xff\n", 18)},
    };
    for (const auto& c : cases) {
        ResumeRecord out;
        EXPECT_FALSE(parse_resume_record(c.text, out)) << c.name;
    }
}

// The header here is always good, so the parse must succeed; item lines are kept up to the first
// torn, out-of-order, repeated or unknown one. A partial line counts only when its index equals
// the number of items kept before it ("partial ahead" has index 3 after no items), and an F line
// for the same index replaces it.
TEST(ResumeRecordText, ItemsAreReadUpToTheFirstBadLine) {
    std::string header;
    ASSERT_TRUE(format_resume_header(sample(), header));
    const struct {
        const char* name;
        std::string items;
        size_t done;
        bool partial;
    } cases[] = {
        {"none", "", 0, false},
        {"torn last line", "D\t0\tPhotos\nF\t1\t10\tPhotos/x", 1, false},
        {"index gap", "D\t0\tPhotos\nF\t2\t10\tPhotos/x\nS\t3\n", 1, false},
        {"repeated index", "D\t0\tPhotos\nD\t0\tPhotos\n", 1, false},
        {"unknown kind", "D\t0\tPhotos\nX\t1\tq\nS\t2\n", 1, false},
        {"bad size", "F\t0\t1e3\tPhotos/x\n", 0, false},
        {"file without path", "F\t0\t10\t\n", 0, false},
        {"partial kept", "D\t0\tPhotos\nP\t1\t5000\t17\tPhotos/big\n", 1, true},
        {"partial then saved", "P\t0\t5000\t17\tPhotos/big\nF\t0\t5000\tPhotos/big\n", 1, false},
        {"partial ahead", "P\t3\t5000\t17\tPhotos/big\n", 0, false},
        {"partial torn", "D\t0\tPhotos\nP\t1\t5000\t17\tPho", 1, false},
    };
    for (const auto& c : cases) {
        ResumeRecord out;
        ASSERT_TRUE(parse_resume_record(header + c.items, out)) << c.name;
        EXPECT_EQ(out.done.size(), c.done) << c.name;
        EXPECT_EQ(out.has_partial, c.partial) << c.name;
    }
}

// ---------------------------------------------------------------- the disk

class ResumeCheckTest : public ::testing::Test {
  protected:
    // The tree holds a finished 1000-byte Photos/x.jpg, an empty Photos/sub and a 700-byte partial
    // of y.jpg, whose record claims 2000 bytes. Items 0 to 3 are recorded, so the partial sits at
    // index 4. Tests call SetUp again to rebuild the tree between cases.
    void SetUp() override {
        save_ = home_.root() + "/save";
        write(save_ + "/Photos/x.jpg", std::string(1000, 'x'));
        fs::create_directories(save_ + "/Photos/sub");
        write(save_ + "/Photos/sub/y.jpg" + kPartialSuffix, std::string(700, 'y'));
        record_.peer_id = "p";
        record_.save_dir = save_;
        record_.roots = {{"Photos", true, "", "Photos"}};
        record_.total_bytes = 3000;
        record_.done = {
            {'D', 0, "Photos"}, {'F', 1000, "Photos/x.jpg"}, {'S', 0, ""}, {'D', 0, "Photos/sub"}};
        record_.has_partial = true;
        record_.partial_size = 2000;
        record_.partial_path = "Photos/sub/y.jpg";
    }
    testing::TempHome home_;
    std::string save_;
    ResumeRecord record_;
};

// next_index 4 means all four items still hold; current_bytes is the partial file's 700 bytes on
// disk, not the recorded 2000, and bytes_here is 1000 + 700.
TEST_F(ResumeCheckTest, EverythingThereContinuesThePartialFile) {
    ResumePlan plan;
    ASSERT_TRUE(check_resume_record(record_, save_, plan));
    EXPECT_EQ(plan.position.next_index, 4u);
    EXPECT_EQ(plan.progress.done_bytes, 1000u);
    EXPECT_EQ(plan.progress.done_files, 1u);
    EXPECT_EQ(plan.progress.skipped, 1u);
    EXPECT_EQ(plan.progress.current_bytes, 700u);
    EXPECT_EQ(plan.bytes_here, 1700u);
    EXPECT_EQ(plan.position.partial_path, save_ + testing::native("/Photos/sub/y.jpg") + kPartialSuffix);
    EXPECT_EQ(plan.dests, std::vector<std::string>{"Photos"});
}

// Each case changes the disk or the record, and the position falls back to the first item that no
// longer matches; an offset of 0 means the partial file is not continued. Deleting x.jpg or making
// it one byte longer gives index 1, so a finished size must match exactly.
TEST_F(ResumeCheckTest, WhatIsMissingOrChangedIsSentAgain) {
    const struct {
        const char* name;
        std::function<void(const std::string& save, ResumeRecord& r)> change;
        uint64_t next_index;
        uint64_t offset;
    } cases[] = {
        {"finished file deleted",
         [](const std::string& s, ResumeRecord&) { fs::remove(s + "/Photos/x.jpg"); }, 1, 0},
        {"finished file grew",
         [](const std::string& s, ResumeRecord&) { write(s + "/Photos/x.jpg", std::string(1001, 'x')); }, 1,
         0},
        {"folder replaced by a file",
         [](const std::string& s, ResumeRecord&) {
             fs::remove_all(s + "/Photos/sub");
             write(s + "/Photos/sub", "f");
         },
         3, 0},
        {"partial file gone",
         [](const std::string& s, ResumeRecord&) {
             fs::remove(s + "/Photos/sub/y.jpg" + std::string(kPartialSuffix));
         },
         4, 0},
        {"partial longer than its file", [](const std::string&, ResumeRecord& r) { r.partial_size = 699; }, 4,
         0},
        {"link in place of a finished file",
         [](const std::string& s, ResumeRecord&) {
             fs::remove(s + "/Photos/x.jpg");
             std::error_code ec;  // checked below: wine cannot make links
             fs::create_symlink("/etc/hostname", s + "/Photos/x.jpg", ec);
         },
         1, 0},
    };
    // Each case first rebuilds the tree and ends by removing it, so changes never carry over
    // between cases.
    for (const auto& c : cases) {
        SetUp();
        ResumeRecord r = record_;
        c.change(save_, r);
        // A link case where the platform could not make the link is not checked; instead it must
        // be confirmed that links cannot be made in this folder.
        const bool wants_link = std::string_view(c.name).starts_with("link");
        if (wants_link && !fs::is_symlink(fs::symlink_status(save_ + "/Photos/x.jpg"))) {
            // Left out only where no link can be made (wine).
            EXPECT_FALSE(testing::can_make_symlinks(save_)) << c.name;
            fs::remove_all(save_);
            continue;
        }
        ResumePlan plan;
        // Only the returned position matters here, so the boolean result is not checked.
        check_resume_record(r, save_, plan);
        EXPECT_EQ(plan.position.next_index, c.next_index) << c.name;
        EXPECT_EQ(plan.progress.current_bytes, c.offset) << c.name;
        fs::remove_all(save_);
    }
}

// outside.txt matches the F item's 1000 bytes and the big partial matches partial_size 10, so only
// the refusal of a path that leaves the save folder can make these checks fail, and each one fails
// the whole check.
TEST_F(ResumeCheckTest, RecordPathsNeverLeaveTheFolder) {
    // What lies beside the save folder matches the record's claims exactly.
    write(home_.root() + "/outside.txt", std::string(1000, 'o'));
    write(home_.root() + "/big" + std::string(kPartialSuffix), std::string(10, 'o'));
    const struct {
        const char* name;
        std::vector<TransferRoot> roots;
        std::vector<ResumeItem> done;
        std::string partial;
    } cases[] = {
        {"dest ..", {{"Photos", true, "", ".."}}, {{'F', 1000, "Photos/outside.txt"}}, ""},
        {"dest with a slash", {{"Photos", true, "", "../save/.."}}, {{'F', 1000, "Photos/outside.txt"}}, ""},
        {"dot dot item", {{"Photos", true, "", "Photos"}}, {{'F', 1000, "Photos/../../outside.txt"}}, ""},
        {"absolute item", {{"Photos", true, "", "Photos"}}, {{'F', 1000, "/outside.txt"}}, ""},
        {"partial outside", {{"Photos", true, "", "Photos"}}, {}, "Photos/../../big"},
    };
    for (const auto& c : cases) {
        ResumeRecord r = record_;
        r.roots = c.roots;
        r.done = c.done;
        r.has_partial = !c.partial.empty();
        r.partial_path = c.partial;
        r.partial_size = 10;
        ResumePlan plan;
        EXPECT_FALSE(check_resume_record(r, save_, plan)) << c.name;
    }
}

// Names that clean alike were numbered in stream order; the check gives
// them again in the same order and finds each file under its own name.
TEST_F(ResumeCheckTest, CollidingNamesAreFoundUnderTheirNumbers) {
    // "a:b" and "a_b" are saved as a_b and a_b (2), CON.txt as _CON.txt, and the partial
    // "_CON.txt" as _CON (2).txt. done_bytes is 10 + 20 + 30 for the three files, and next_index 5
    // counts the five items.
    write(save_ + "/Photos/a_b", std::string(10, 'a'));
    write(save_ + "/Photos/a_b (2)", std::string(20, 'b'));
    write(save_ + "/Photos/sub/_CON (2).txt" + kPartialSuffix, std::string(7, 'c'));
    write(save_ + "/Photos/sub/_CON.txt", std::string(30, 'd'));
    record_.done = {{'D', 0, "Photos"},
                    {'F', 10, "Photos/a:b"},
                    {'F', 20, "Photos/a_b"},
                    {'D', 0, "Photos/sub"},
                    {'F', 30, "Photos/sub/CON.txt"}};
    record_.partial_path = "Photos/sub/_CON.txt";
    ResumePlan plan;
    ASSERT_TRUE(check_resume_record(record_, save_, plan));
    EXPECT_EQ(plan.position.next_index, 5u);
    EXPECT_EQ(plan.progress.done_bytes, 60u);
    EXPECT_EQ(plan.position.partial_path,
              save_ + testing::native("/Photos/sub/_CON (2).txt") + kPartialSuffix);
    EXPECT_EQ(plan.progress.current_bytes, 7u);
    // The names after the checked position follow on from those before it.
    std::string path;
    // Index 6 is the third use of the saved name _CON.txt after the check, so it gets " (3)".
    ASSERT_TRUE(plan.names.resolve(save_, record_.roots, 6, "Photos/sub/_CON.txt", false, path));
    EXPECT_EQ(path, save_ + testing::native("/Photos/sub/_CON (3).txt"));
}

// ---------------------------------------------------------------- the folder

class ResumeFolderTest : public ResumeCheckTest {
  protected:
    // Matches the fixture record's peer, save folder, roots and total bytes, which the find below
    // compares; total_files stays at its default.
    Transfer offer() const {
        Transfer t;
        t.id = "aaaaaaaaaaaaaaaa";
        t.peer_id = "p";
        t.in.save_dir = save_;
        t.roots = {{"Photos", true, "", "Photos"}};
        t.total_bytes = 3000;
        return t;
    }
    // Writes what a stream of `t` would note for the fixture's tree.
    void write_record(ResumeRecords& records, const Transfer& t) {
        // A null plan starts a fresh record, while a checked plan continues an existing one, as
        // begin(again, &plan) does below. Indices 0 to 4 match the fixture's record_.
        records.begin(t, nullptr);
        records.folder_made(t.id, 0, "Photos");
        records.file_saved(t.id, 1, 1000, "Photos/x.jpg");
        records.item_skipped(t.id, 2);
        records.folder_made(t.id, 3, "Photos/sub");
        records.partial_begun(t.id, 4, 2000, 17, "Photos/sub/y.jpg");
    }
    std::string folder() const { return home_.home() + "/" + kResumeFolderName; }
    // Only .txt entries count, so a stray .txt file in the folder is counted too.
    size_t record_count() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder())) n += e.path().extension() == ".txt";
        return n;
    }
};

TEST_F(ResumeFolderTest, AStreamsNotesAreFoundByTheSameOfferOnly) {
    {
        ResumeRecords records;
        write_record(records, offer());
        EXPECT_TRUE(records.keeps_partial(offer().id));
    }
    ResumeRecords later;  // as after a restart
    Transfer again = offer();
    // A new id for the same offer must still find the record, so it is matched by content, not by
    // id.
    again.id = "bbbbbbbbbbbbbbbb";
    ResumePlan plan;
    std::string where;
    ASSERT_TRUE(later.find(again, plan, where));
    EXPECT_EQ(where, save_);
    EXPECT_EQ(plan.position.next_index, 4u);
    EXPECT_EQ(plan.progress.current_bytes, 700u);
    // A trailing slash still names the same folder, while the home root is refused.
    ASSERT_TRUE(later.plan(again, save_ + "/", plan));
    EXPECT_FALSE(later.plan(again, home_.root(), plan));  // another folder
    // Each change (one more byte or file, another peer, a root name differing only in case, a root
    // of another kind, an extra root) must stop the record from matching.
    for (auto change : std::vector<std::function<void(Transfer&)>>{
             [](Transfer& t) { t.total_bytes += 1; },
             [](Transfer& t) { t.total_files += 1; },
             [](Transfer& t) { t.peer_id = "q"; },
             [](Transfer& t) { t.roots[0].name = "photos"; },
             [](Transfer& t) { t.roots[0].dir = false; },
             [](Transfer& t) {
                 t.roots.push_back({"more", false, "", ""});
             },
         }) {
        Transfer other = again;
        change(other);
        EXPECT_FALSE(later.find(other, plan, where));
    }

    // Continuing rewrites the record at the checked position; completing removes it.
    fs::remove(save_ + "/Photos/sub/y.jpg" + std::string(kPartialSuffix));
    ASSERT_TRUE(later.plan(again, save_, plan));
    EXPECT_EQ(plan.progress.current_bytes, 0u);
    later.begin(again, &plan);
    EXPECT_EQ(later.owner(plan.record_id), again.id);
    EXPECT_FALSE(later.keeps_partial(again.id));
    later.completed(again.id);
    EXPECT_EQ(record_count(), 0u);
    EXPECT_FALSE(later.find(again, plan, where));
}

// A record of more items than older nodes listed is read a piece at a time
// to its end, and continuing it cuts it after the last item still on disk.
// The offer estimates without looking at every item.
TEST_F(ResumeFolderTest, ARecordOfManyItemsIsReadToItsEndAndCutWhereTheDiskEnds) {
    // Items 2 to 300001 are skips, so the folder sub sits at index 300002, gone.jpg at sub + 1 and
    // a last skip at sub + 2.
    constexpr uint64_t kSkips = 300000;
    const uint64_t sub = kSkips + 2;
    {
        ResumeRecords records;
        const Transfer t = offer();
        records.begin(t, nullptr);
        records.folder_made(t.id, 0, "Photos");
        records.file_saved(t.id, 1, 1000, "Photos/x.jpg");
        for (uint64_t i = 2; i < sub; ++i) records.item_skipped(t.id, i);
        records.folder_made(t.id, sub, "Photos/sub");
        records.file_saved(t.id, sub + 1, 5, "Photos/sub/gone.jpg");  // not on disk
        records.item_skipped(t.id, sub + 2);
    }
    ResumeRecords later;
    Transfer again = offer();
    again.id = "dddddddddddddddd";
    ResumePlan plan;
    // The offer's quick estimate takes the record at its word; the
    // acceptance's check stops at the file missing on disk.
    std::string where;
    // find trusts the record up to its last item, sub + 2, so next_index is sub + 3; plan stops at
    // the missing gone.jpg, so it gives sub + 1 with 300000 skips and the one 1000-byte file.
    ASSERT_TRUE(later.find(again, plan, where));
    EXPECT_EQ(plan.position.next_index, sub + 3);
    EXPECT_EQ(where, save_);
    ASSERT_TRUE(later.plan(again, save_, plan));
    EXPECT_EQ(plan.position.next_index, sub + 1);
    EXPECT_EQ(plan.progress.skipped, kSkips);
    EXPECT_EQ(plan.progress.done_files, 1u);
    EXPECT_EQ(plan.progress.done_bytes, 1000u);

    later.begin(again, &plan);
    // Reads the folder's last entry; with a single record in the folder that is the record being
    // continued.
    const auto on_disk = [&] {
        std::string text;
        for (const auto& e : fs::directory_iterator(folder())) {
            std::ifstream in(e.path(), std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ResumeRecord r;
        EXPECT_TRUE(parse_resume_record(text, r));
        return r;
    };
    ResumeRecord cut = on_disk();
    // The rewritten record keeps items 0 to sub and drops the gone file, the last skip and the
    // partial; partial_begun then adds a partial line without adding an item.
    ASSERT_EQ(cut.done.size(), sub + 1);
    EXPECT_EQ(cut.done.back().path, "Photos/sub");
    EXPECT_FALSE(cut.has_partial);
    later.partial_begun(again.id, sub + 1, 2000, 17, "Photos/sub/y.jpg");
    cut = on_disk();
    EXPECT_EQ(cut.done.size(), sub + 1);
    EXPECT_TRUE(cut.has_partial);
    EXPECT_EQ(cut.partial_path, "Photos/sub/y.jpg");
}

// Reading the folder deletes the cut-short record that has a 16-hex-digit name but leaves
// notes.txt, whose name is not a record name, so the good record and notes.txt remain.
TEST_F(ResumeFolderTest, ABadRecordIsDroppedAlone) {
    ResumeRecords records;
    write_record(records, offer());
    write(folder() + "/0123456789abcdef.txt", "zelto-resume 1\npeer\tp\n");  // cut short
    write(folder() + "/notes.txt", "not a record name: left alone");
    ResumePlan plan;
    std::string where;
    Transfer again = offer();
    again.id = "cccccccccccccccc";
    EXPECT_TRUE(ResumeRecords().find(again, plan, where));
    EXPECT_FALSE(fs::exists(folder() + "/0123456789abcdef.txt"));
    EXPECT_TRUE(fs::exists(folder() + "/notes.txt"));
    EXPECT_EQ(record_count(), 2u);  // the good record and notes.txt
}

TEST_F(ResumeFolderTest, OldAndSurplusRecordsGoWithTheirPartialFiles) {
    ResumeRecords records;
    write_record(records, offer());
    const std::string partial = save_ + "/Photos/sub/y.jpg" + kPartialSuffix;
    // Passed to prune as milliseconds since the epoch, the same clock the records' ages are
    // measured against below.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Setting the fixture's record an hour back makes it the oldest once the newer ones are
    // written.
    for (const auto& e : fs::directory_iterator(folder())) {
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    ResumeRecords restarted;
    ResumeRecord other = sample();
    other.save_dir = save_ + "/elsewhere";
    // kMaxResumeRecords + 2 newer records with ids such as "0000000000000001" (i + 1 as 16 hex
    // digits) save elsewhere, so none of them names the partial in the tree; prune must cut the
    // folder back to kMaxResumeRecords.
    for (size_t i = 0; i < kMaxResumeRecords + 2; ++i) {
        char id[17];
        std::snprintf(id, sizeof id, "%016zx", i + 1);
        write(folder() + "/" + id + ".txt", text_of(other));
    }
    restarted.prune(now);
    EXPECT_EQ(record_count(), kMaxResumeRecords);
    EXPECT_FALSE(fs::exists(partial));  // the oldest went, with the partial file it kept
    write(partial, "again");

    // Past its age the record goes, and the partial file it kept with it.
    for (const auto& e : fs::directory_iterator(folder())) {
        // Eight days back puts every record past its age.
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    }
    restarted.prune(now);
    EXPECT_EQ(record_count(), 0u);
    EXPECT_TRUE(fs::exists(partial));                  // named by no record that went
    EXPECT_TRUE(fs::exists(save_ + "/Photos/x.jpg"));  // finished files are the user's
}

// The one owner of given-up partial files keeps one only while a resume
// record names it, whoever gave it up; the receiving user's cancel and a
// changed source release it first.
TEST_F(ResumeFolderTest, AGivenUpPartialFileStaysOnlyWhileItsRecordNamesIt) {
    const std::string partial = save_ + "/Photos/sub/y.jpg" + kPartialSuffix;
    const struct {
        const char* name;
        bool recorded;
        GiveUp why;
        bool kept;
        size_t records_left;
    } cases[] = {
        {"stopped, recorded", true, GiveUp::Stopped, true, 1},
        {"stopped, no record", false, GiveUp::Stopped, false, 0},
        {"receiver canceled", true, GiveUp::ReceiverCanceled, false, 1},
        {"sender changed", true, GiveUp::SenderChanged, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        write(partial, std::string(700, 'y'));
        ResumeRecords records;
        if (c.recorded) write_record(records, offer());
        give_up_partial_file(records, offer().id, partial, c.why);
        EXPECT_EQ(fs::exists(partial), c.kept);
        // With nothing recorded the folder may not exist, and it is counted as holding 0 records.
        EXPECT_EQ(fs::exists(folder()) ? record_count() : 0u, c.records_left);
    }
}

}  // namespace
}  // namespace zelto
