// Offers from a peer, the local key check and answer, and the choice of
// destination names.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "crypto/transfer_key.h"
#include "testing/platform_facts.h"
#include "testing/receive_test_util.h"
#include "transfer/receive_paths.h"

namespace zelto {
namespace {

using test::ReceiveFixture;
namespace fs = std::filesystem;

constexpr char kSalt[] = "00112233445566778899aabbccddeeff";
constexpr char kPass[] = "correct horse";
constexpr int32_t kIterations = kMinOfferIterations;  // keeps derivations quick

// The check value a sender would put in its offer for `pass`, derived with the salt and iteration
// count these tests use.
std::string check_for(const std::string& pass) {
    return key_check_value(derive_transfer_key(pass, kSalt, kIterations));
}

// With `enc_extra` empty, the enc object gets kSalt, the check for kPass and 10000 iterations;
// otherwise `enc_extra` replaces all of enc's contents, so a case must give every field it wants.
std::string offer_body(const std::string& roots, const std::string& enc_extra = "",
                       const std::string& from = R"({"name":"Laptop","os":"linux"})") {
    const std::string enc = enc_extra.empty() ? R"("salt":")" + std::string(kSalt) + R"(","check":")" +
                                                    check_for(kPass) + R"(","iterations":10000)"
                                              : enc_extra;
    return R"({"from":)" + from + R"(,"roots":)" + roots + R"(,"bytes":100,"files":1,"dirs":0,"enc":{)" +
           enc + "}}";
}

class OfferTest : public ReceiveFixture {
  protected:
    // Posts an offer as the logged-in peer and returns its id, expecting 200 with status pending,
    // so a refused offer fails the calling test here.
    std::string offer(const std::string& roots = R"([{"name":"report.pdf","dir":false}])") {
        HttpResponse r = peer("POST", "/api/offer", offer_body(roots));
        EXPECT_EQ(r.status, 200) << r.body;
        JsonValue v;
        EXPECT_TRUE(JsonValue::parse(r.body, v));
        EXPECT_EQ(v.get("status").as_string(), "pending");
        return v.get("id").as_string();
    }
    // Answers an offer locally with accept true; an empty `dir` means the fixture's save_dir().
    HttpResponse respond(const std::string& id, const std::string& key, const std::string& dir = "") {
        JsonValue v = JsonValue::object();
        v["id"] = id;
        v["accept"] = true;
        v["saveDir"] = dir.empty() ? save_dir() : dir;
        v["key"] = key;
        return local("/api/respond", v.dump());
    }
    // list_locked needs the table's mutex, so it is taken just for the count.
    size_t transfer_count() {
        MutexLock lock(side_.transfers.mutex());
        return side_.transfers.list_locked().size();
    }
};

TEST_F(OfferTest, ValidationTable) {
    const std::string good_enc =
        R"("salt":")" + std::string(kSalt) + R"(","check":")" + check_for(kPass) + "\"";
    // 1001 roots, one past kMaxOfferRoots, for the 413 case.
    std::string many = "[";
    for (int i = 0; i < 1001; ++i)
        many += std::string(i ? "," : "") + R"({"name":"f)" + std::to_string(i) + "\"}";
    many += "]";
    // A name of exactly kRootNameLimit bytes passes and one byte more is refused, so the limit is
    // inclusive.
    const std::string longest = R"([{"name":")" + std::string(kRootNameLimit, 'n') + R"("}])";
    const std::string too_long = R"([{"name":")" + std::string(kRootNameLimit + 1, 'n') + R"("}])";
    const std::string too_many_items =
        "Too many items in one transfer (at most 1000). Put them in a folder and send that instead.";
    struct Case {
        std::string roots;
        std::string enc;
        int status;
        std::string error;
    };
    // Iteration counts of 9999 or 2000001, 1e300 and -1e300, a string count and a malformed salt
    // all get the same message as missing parameters; 10000 and 2000000 are accepted.
    const Case cases[] = {
        {R"([{"name":"a/b"}])", "", 400, "Bad item name"},
        {R"([{"name":"a\\b"}])", "", 400, "Bad item name"},
        {R"([{"name":".."}])", "", 400, "Bad item name"},
        {R"([{"name":"."}])", "", 400, "Bad item name"},
        {R"([{"name":"\u0001\t "}])", "", 400, "Bad item name"},  // empty once cleaned
        {R"([{"name":7}])", "", 400, "Bad item name"},
        {"[]", "", 400, "Nothing to send"},
        {R"("x")", "", 400, "Nothing to send"},
        {many, "", 413, too_many_items},
        {too_long, "", 413, "An item name is too long (at most 255 bytes). Rename it and send again."},
        {longest, "", 200, ""},
        {R"([{"name":"a"}])", good_enc + R"(,"iterations":9999)", 400, "Encryption parameters missing"},
        {R"([{"name":"a"}])", good_enc + R"(,"iterations":2000001)", 400, "Encryption parameters missing"},
        {R"([{"name":"a"}])", good_enc + R"(,"iterations":1e300)", 400, "Encryption parameters missing"},
        {R"([{"name":"a"}])", good_enc + R"(,"iterations":-1e300)", 400, "Encryption parameters missing"},
        {R"([{"name":"a"}])", good_enc + R"(,"iterations":"10000")", 400, "Encryption parameters missing"},
        {R"([{"name":"a"}])", R"("salt":"abc","check":")" + check_for(kPass) + R"(","iterations":10000)", 400,
         "Encryption parameters missing"},
        {R"([{"name":"a"}])", good_enc + R"(,"iterations":10000)", 200, ""},
        {R"([{"name":"a"}])", good_enc + R"(,"iterations":2000000)", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roots.substr(0, 40) + " " + c.enc);
        const size_t before = transfer_count();
        HttpResponse r = peer("POST", "/api/offer", offer_body(c.roots, c.enc));
        EXPECT_EQ(r.status, c.status) << r.body;
        // Only refusals are checked for exact body and unchanged count; accepted cases leave their
        // transfer in the table.
        if (c.status != 200) {
            EXPECT_EQ(r.body, R"({"error":")" + c.error + "\"}");
            EXPECT_EQ(transfer_count(), before);  // a refused offer leaves nothing behind
        }
    }
}

TEST_F(OfferTest, StoresTheOfferAndCleansNumbers) {
    const std::string upper_check = [] {
        std::string c = check_for(kPass);
        for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return c;
    }();
    // Deliberately odd values: negative bytes, 1e300 files, 2.7 dirs, 10000.9 iterations, a dir
    // given as "yes" and an upper-cased check, to see how each is cleaned.
    const std::string body =
        R"({"from":{"os":"linux"},"roots":[{"name":"a","dir":true},{"name":"b","dir":"yes"}],)"
        R"("bytes":-5,"files":1e300,"dirs":2.7,"enc":{"salt":")" +
        std::string(kSalt) + R"(","check":")" + upper_check + R"(","iterations":10000.9}})";
    HttpResponse r = peer("POST", "/api/offer", body);
    ASSERT_EQ(r.status, 200) << r.body;
    JsonValue v;
    ASSERT_TRUE(JsonValue::parse(r.body, v));
    TransferPtr t = find(v.get("id").as_string());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->id.size(), 16u);
    EXPECT_TRUE(t->incoming);
    EXPECT_EQ(t->peer_id, test::kPeerId);
    EXPECT_EQ(t->peer_name, "Laptop");  // from the login when the offer has none
    EXPECT_EQ(t->peer_ip, test::kPeerAddr);
    ASSERT_EQ(t->roots.size(), 2u);
    EXPECT_TRUE(t->roots[0].dir);
    // Only the boolean true marks a directory, so "yes" counts as a file.
    EXPECT_FALSE(t->roots[1].dir);
    // -5 bytes becomes 0, 1e300 files is clamped to INT64_MAX, and fractions are cut: 2.7 dirs
    // gives 2 and 10000.9 iterations gives 10000.
    EXPECT_EQ(t->total_bytes, 0u);
    EXPECT_EQ(t->total_files, static_cast<uint64_t>(INT64_MAX));
    EXPECT_EQ(t->total_dirs, 2u);
    EXPECT_EQ(t->iterations, 10000);
    EXPECT_EQ(t->check, check_for(kPass));  // lower-cased on arrival
    EXPECT_EQ(t->in.save_dir, save_dir());
}

TEST_F(OfferTest, StatusAndCancelOnlyForTheOfferingDevice) {
    const std::string id = offer();
    {
        MutexLock lock(side_.transfers.mutex());
        // A second session under another device id; its token sees the first device's offer as
        // unknown (404) for both status and cancel.
        add_session_locked("other-token", "other02", "Other");
    }
    EXPECT_EQ(peer("GET", "/api/offer/" + id, "", "other-token").status, 404);
    EXPECT_EQ(peer("POST", "/api/offer/" + id + "/cancel", "{}", "other-token").status, 404);
    EXPECT_EQ(peer("GET", "/api/offer/nope", "").status, 404);

    HttpResponse r = peer("GET", "/api/offer/" + id, "");
    EXPECT_EQ(r.body, R"({"status":"pending","error":""})");
    EXPECT_EQ(peer("POST", "/api/offer/" + id + "/cancel", "{}").body, R"({"ok":true})");
    EXPECT_EQ(peer("GET", "/api/offer/" + id, "").body,
              R"({"status":"canceled","error":"Canceled by the sender"})");
    // Canceling sets the shared cancel flag, not only the status.
    EXPECT_TRUE(find(id)->cancel_flag->load());
    // Once final, a second withdrawal changes nothing.
    EXPECT_EQ(peer("POST", "/api/offer/" + id + "/cancel", "{}").status, 200);
    EXPECT_EQ(find(id)->status, "canceled");
}

// A checked key is forgotten at once when the offer is withdrawn, declined
// or canceled here.
TEST_F(OfferTest, CheckedKeyGoesWhenTheOfferEnds) {
    auto checked = [&] {
        const std::string id = offer();
        EXPECT_EQ(local("/api/checkkey", R"({"id":")" + id + R"(","key":")" + kPass + "\"}").body,
                  R"({"ok":true})");
        MutexLock lock(side_.transfers.mutex());
        // A non-empty kept key shows the successful check stored one for this id and passphrase.
        EXPECT_FALSE(side_.transfers.kept_key_locked(id, kPass).empty());
        return id;
    };
    const std::string withdrawn = checked();
    EXPECT_EQ(peer("POST", "/api/offer/" + withdrawn + "/cancel", "{}").status, 200);
    const std::string declined = checked();
    EXPECT_EQ(local("/api/respond", R"({"id":")" + declined + R"(","accept":false})").status, 200);
    const std::string canceled = checked();
    EXPECT_EQ(local("/api/cancel", R"({"id":")" + canceled + R"("})").status, 200);
    MutexLock lock(side_.transfers.mutex());
    // All three endings leave no kept key behind.
    EXPECT_EQ(side_.transfers.kept_key_count_locked(), 0u);
}

TEST_F(OfferTest, WaitingOffersAreCappedPerDeviceAndInAll) {
    // Each device logs in with a session of its own and calls from `addr`.
    auto offer_from = [&](const std::string& id, const std::string& addr) {
        const std::string token = "token-" + id;
        {
            MutexLock lock(side_.transfers.mutex());
            add_session_locked(token, id, "Device " + id);
        }
        HttpRequest r;
        r.method = "POST";
        r.path = "/api/offer";
        r.remote_addr = addr;
        // The token picks the session just added, so each call is routed as that device from
        // `addr`.
        r.headers = {{"host", "10.0.0.9:47801"}, {"x-zelto-token", token}};
        r.body = offer_body(R"([{"name":"a.txt"}])");
        return side_.route(r);
    };
    const std::string from_device =
        R"({"error":"You already have 16 requests waiting on this device. Send again once they are answered.",)"
        R"("code":"ratelimit"})";
    const std::string in_all =
        R"({"error":"This device has too many requests waiting to be answered. Try again later.",)"
        R"("code":"ratelimit"})";

    std::string first;
    for (size_t i = 0; i < kMaxPendingOffersPerPeer; ++i) {
        HttpResponse r = offer_from("devicea1", "10.0.1.1");
        ASSERT_EQ(r.status, 200) << r.body;
        if (first.empty()) {
            JsonValue v;
            ASSERT_TRUE(JsonValue::parse(r.body, v));
            first = v.get("id").as_string();
        }
    }
    const size_t before = transfer_count();
    struct Case {
        const char* what;
        const char* id;
        const char* addr;
    } same_device[] = {
        {"again", "devicea1", "10.0.1.1"},
        {"a new id from the same address", "devicea2", "10.0.1.1"},
        {"the same id from another address", "devicea1", "10.0.1.2"},
    };
    // A new id from the same address and the same id from a new address are both counted against
    // the first device, so neither escapes its cap.
    for (const Case& c : same_device) {
        SCOPED_TRACE(c.what);
        HttpResponse r = offer_from(c.id, c.addr);
        EXPECT_EQ(r.status, 429);
        EXPECT_EQ(r.body, from_device);
    }
    EXPECT_EQ(transfer_count(), before);

    // An answered offer makes room for the next one.
    EXPECT_EQ(local("/api/respond", R"({"id":")" + first + R"(","accept":false})").status, 200);
    // Declining the first offer freed one place for the same device.
    EXPECT_EQ(offer_from("devicea1", "10.0.1.1").status, 200);

    // Other devices fill the table up to the cap in all.
    for (size_t device = 2; (device - 1) * kMaxPendingOffersPerPeer < kMaxPendingOffers; ++device) {
        for (size_t i = 0; i < kMaxPendingOffersPerPeer; ++i) {
            ASSERT_EQ(offer_from("device" + std::to_string(device) + "x", "10.0.2." + std::to_string(device))
                          .status,
                      200);
        }
    }
    // A new device from a new address is under its own cap, so only the cap in all refuses it,
    // with its own message.
    HttpResponse full = offer_from("devicezz", "10.0.3.1");
    EXPECT_EQ(full.status, 429);
    EXPECT_EQ(full.body, in_all);
}

TEST_F(OfferTest, CheckKeyThenRespondReusesTheCheckedKey) {
    const std::string id = offer();
    // An unknown id is 404; a wrong or empty key is a plain ok false.
    EXPECT_EQ(local("/api/checkkey", R"({"id":"nope","key":"x"})").status, 404);
    EXPECT_EQ(local("/api/checkkey", R"({"id":")" + id + R"(","key":"wrong"})").body, R"({"ok":false})");
    EXPECT_EQ(local("/api/checkkey", R"({"id":")" + id + R"(","key":""})").body, R"({"ok":false})");
    // A trailing space is another passphrase.
    EXPECT_EQ(local("/api/checkkey", R"({"id":")" + id + R"(","key":"correct horse "})").body,
              R"({"ok":false})");
    EXPECT_EQ(local("/api/checkkey", R"({"id":")" + id + R"(","key":"correct horse"})").body,
              R"({"ok":true})");

    // With the salt changed behind its back, a fresh derivation can no
    // longer match: only the key remembered by the check lets respond pass.
    with(find(id), [](Transfer& t) { t.salt = "ffffffffffffffffffffffffffffffff"; });
    EXPECT_EQ(respond(id, "correct horse ").status, 400);  // other text: derived anew
    HttpResponse r = respond(id, kPass);
    ASSERT_EQ(r.status, 200) << r.body;
    TransferPtr t = find(id);
    EXPECT_EQ(t->status, "accepted");
    // The stored key is derived from the original salt, so respond used the key kept by the check
    // rather than deriving again.
    const auto expected = derive_transfer_key(kPass, kSalt, kIterations);
    EXPECT_EQ(t->key, std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(t->roots[0].dest, "report.pdf");
    // Accepting also stamps last_progress.
    EXPECT_GT(t->last_progress, 0);

    // A second answer gets 409, naming the status the offer already has.
    r = respond(id, kPass);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"x({"error":"This request is no longer waiting (accepted)"})x");
}

TEST_F(OfferTest, RespondErrors) {
    const std::string id = offer();
    HttpResponse r = respond(id, "wrong");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body,
              R"({"error":"That key doesn't match. Ask the sender for their encryption key.","code":"key"})");
    // An empty key is refused like a wrong one.
    r = respond(id, "");
    EXPECT_EQ(r.status, 400);

    // A file where the folder should be.
    test::write_text(home_.root() + "/blocker", "x");
    // blocker is a file, so blocker/sub cannot be made and the system's reason follows the colon.
    r = respond(id, kPass, home_.root() + "/blocker/sub");
    EXPECT_EQ(r.body, R"({"error":"Can't save to that folder: Not a directory","code":"dir"})");
    // A path of only whitespace is empty once trimmed and gets the message without a reason.
    r = respond(id, kPass, " \t\r\n");
    EXPECT_EQ(r.body, R"({"error":"Can't save to that folder","code":"dir"})");
    // A relative path would be made in the program's current folder.
    r = respond(id, kPass, "rel/in");
    JsonValue answer;
    ASSERT_TRUE(JsonValue::parse(r.body, answer));
    EXPECT_EQ(answer.get("error").as_string(),
              "Can't save to that folder: \"rel/in\" is not a full path. Type it "
              "from the top, or from your home folder as ~/rel/in");
    EXPECT_EQ(answer.get("code").as_string(), "dir");
    // The relative path is refused before any folder is made.
    EXPECT_FALSE(fs::exists("rel"));
    EXPECT_EQ(find(id)->status, "pending");  // nothing changed by the errors

    EXPECT_EQ(local("/api/respond", R"({"id":"nope","accept":true})").status, 404);

    // Declining: any "accept" that is not true.
    EXPECT_EQ(local("/api/respond", R"({"id":")" + id + R"(","accept":"yes"})").status, 200);
    TransferPtr t = find(id);
    EXPECT_EQ(t->status, "declined");
    // Declining also stamps the finish time.
    EXPECT_GT(t->finished, 0);
    EXPECT_EQ(local("/api/respond", R"({"id":")" + id + R"(","accept":true})").body,
              R"x({"error":"This request is no longer waiting (declined)"})x");
}

TEST_F(OfferTest, AcceptingIntoANewFolderTrimsAndCreatesIt) {
    const std::string id = offer();
    const std::string folder = home_.root() + "/new/deep";
    // Leading spaces and the trailing tab are trimmed, and the missing parent folders are created.
    ASSERT_EQ(respond(id, kPass, "  " + folder + "\t").status, 200);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(find(id)->in.save_dir, folder);
}

TEST_F(OfferTest, DestinationNamesAvoidNamesOfOtherAcceptedTransfers) {
    // Two transfers into one folder, accepted before either wrote anything.
    const std::string first = offer(R"([{"name":"photo.jpg"}])");
    const std::string second = offer(R"([{"name":"Photo.JPG"}])");
    ASSERT_EQ(respond(first, kPass).status, 200);
    ASSERT_EQ(respond(second, kPass).status, 200);
    EXPECT_EQ(find(first)->roots[0].dest, "photo.jpg");
    // Names reserved by other accepted transfers are compared without case, so Photo.JPG becomes
    // "Photo (2).JPG", keeping its own spelling.
    EXPECT_EQ(find(second)->roots[0].dest, "Photo (2).JPG");

    // Into another folder the name is free again.
    const std::string third = offer(R"([{"name":"photo.jpg"}])");
    ASSERT_EQ(respond(third, kPass, home_.root() + "/elsewhere").status, 200);
    EXPECT_EQ(find(third)->roots[0].dest, "photo.jpg");

    // A finished transfer no longer reserves: only what is on disk counts.
    with(find(first), [](Transfer& t) { init_status(t, status::kFailed); });
    const std::string fourth = offer(R"([{"name":"photo.jpg"}])");
    ASSERT_EQ(respond(fourth, kPass).status, 200);
    EXPECT_EQ(find(fourth)->roots[0].dest, "photo.jpg");
}

// The names are chosen without the table's lock; answers given at the same
// moment still never share a name.
TEST_F(OfferTest, ConcurrentAnswersIntoOneFolderGetDistinctNames) {
    constexpr int kAnswers = 8;
    std::vector<std::string> ids;
    for (int i = 0; i < kAnswers; ++i) {
        ids.push_back(offer(R"([{"name":"photo.jpg"}])"));
        // Checking first leaves a kept key, so each respond below can reuse it.
        ASSERT_EQ(local("/api/checkkey", R"({"id":")" + ids.back() + R"(","key":")" + kPass + "\"}").body,
                  R"({"ok":true})");
    }
    // Every thread spins until go is set, so the answers start as close together as the scheduler
    // allows.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<int> statuses(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            statuses[i] = respond(ids[i], kPass).status;
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    std::set<std::string> names, expected{"photo.jpg"};
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(statuses[i], 200);
        names.insert(find(ids[i])->roots[0].dest);
    }
    // Eight answers must give photo.jpg and photo (2).jpg to photo (8).jpg, each exactly once.
    for (int n = 2; n <= kAnswers; ++n) expected.insert("photo (" + std::to_string(n) + ").jpg");
    EXPECT_EQ(names, expected);
}

TEST(DestinationNames, Table) {
    testing::TempHome home;
    const std::string dir = home.root() + "/d";
    fs::create_directories(dir);
    for (const char* existing : {"photo.jpg", "photo (2).jpg", "taken", "part.bin.zeltopart", ".profile"}) {
        test::write_text(dir + "/" + existing, "x");
    }
    std::error_code link_error;  // wine cannot make links: that case is left out there
    fs::create_symlink("/nonexistent-target", dir + "/dangling", link_error);
    const bool linked = !link_error;
    // A failed link is accepted only where the platform cannot make symlinks.
    EXPECT_TRUE(linked || !testing::can_make_symlinks(dir));

    auto root = [](const char* name, bool is_dir) {
        TransferRoot r;
        r.name = name;
        r.dir = is_dir;
        return r;
    };
    struct Case {
        std::vector<TransferRoot> roots;
        std::set<std::string> reserved;
        std::vector<std::string> expected;
    };
    // photo.jpg and photo (2).jpg exist, so the next is (3); a folder gets the suffix after its
    // whole name; a leading dot is not an extension; part.bin is taken by its .zeltopart partial;
    // two names in one offer differing only in case clash; con.txt is prefixed with "_" and ":"
    // becomes "_"; reserved names are skipped like files; only the last extension is kept apart,
    // as in "x.tar (2).gz".
    std::vector<Case> cases = {
        {{root("photo.jpg", false)}, {}, {"photo (3).jpg"}},
        {{root("photo.jpg", true)}, {}, {"photo.jpg (2)"}},
        {{root("A.txt", false), root("a.txt", false)}, {}, {"A.txt", "a (2).txt"}},
        {{root(".profile", false)}, {}, {".profile (2)"}},
        {{root("part.bin", false)}, {}, {"part (2).bin"}},
        {{root("taken", true)}, {}, {"taken (2)"}},
        // The disk decides case: Linux tells them apart, Windows does not.
        {{root("Taken", true)}, {}, {testing::on_windows() ? "Taken (2)" : "Taken"}},
        {{root("con.txt", false)}, {}, {"_con.txt"}},
        {{root("a:b", false)}, {}, {"a_b"}},
        {{root("new.txt", false)}, {"new.txt", "new (2).txt"}, {"new (3).txt"}},
        {{root("x.tar.gz", false), root("x.tar.gz", false)}, {}, {"x.tar.gz", "x.tar (2).gz"}},
    };
    // A dangling link takes its name like any file.
    if (linked)
        cases.push_back({{root("dangling", false)}, {}, {"dangling (2)"}});  // a link counts, even to nothing
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roots.front().name);
        EXPECT_EQ(choose_destination_names(dir, c.roots, c.reserved), c.expected);
    }
}

}  // namespace
}  // namespace zelto
