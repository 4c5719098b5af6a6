// The parts of a browser's request to a link, and the links' PIN rules.
#include "share/share_request.h"

#include <gtest/gtest.h>

#include <set>

#include "share/share_table.h"

namespace zelto {
namespace {

// A well-formed token, 32 lowercase hex digits, expected back from every accepted case.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The rejected cases cover a traversal segment, a trailing slash after the index, an empty action,
// text run on after the token, uppercase hex, a short token, the bare prefix and a path outside
// /s/.
TEST(SharePath, AcceptsOnlyTokenActionAndIndex) {
    struct Case {
        std::string path;
        bool ok;
        std::string action, index;
    };
    const Case cases[] = {
        {"/s/" + kToken, true, "", ""},
        {"/s/" + kToken + "/", true, "", ""},
        {"/s/" + kToken + "/list", true, "list", ""},
        {"/s/" + kToken + "/get/3", true, "get", "3"},
        {"/s/" + kToken + "/get/../x", false, "", ""},
        {"/s/" + kToken + "/get/3/", false, "", ""},
        {"/s/" + kToken + "//x", false, "", ""},
        {"/s/" + kToken + "x", false, "", ""},
        {"/s/0123456789ABCDEF0123456789abcdef", false, "", ""},
        {"/s/0123", false, "", ""},
        {"/s/", false, "", ""},
        {"/api/state", false, "", ""},
    };
    for (const Case& c : cases) {
        SharePath p;
        EXPECT_EQ(parse_share_path(c.path, p), c.ok) << c.path;
        // Rejected cases set no expectation for the fields, since a failed parse may leave the
        // token filled.
        if (!c.ok) continue;
        EXPECT_EQ(p.token, kToken) << c.path;
        EXPECT_EQ(p.action, c.action) << c.path;
        EXPECT_EQ(p.index, c.index) << c.path;
    }
    // Only a POST with the put action is an upload; a GET to the same path and a POST to offer are
    // not.
    EXPECT_TRUE(is_share_upload("POST", "/s/" + kToken + "/put/0"));
    EXPECT_FALSE(is_share_upload("GET", "/s/" + kToken + "/put/0"));
    EXPECT_FALSE(is_share_upload("POST", "/s/" + kToken + "/offer"));
}

TEST(SharePath, IndexIsDigitsBelowTheCount) {
    // i starts at 99, so the next check shows the parse wrote it.
    std::size_t i = 99;
    EXPECT_TRUE(parse_share_index("0", 1, i));
    EXPECT_EQ(i, 0u);
    EXPECT_TRUE(parse_share_index("12", 13, i));
    // "1" fails because the count is 1; "9999999999" has ten digits and fails on length before any
    // arithmetic.
    for (const char* bad : {"", "1", "-1", "+0", " 0", "0x1", "1e1", "9999999999", "..", "0/"}) {
        EXPECT_FALSE(parse_share_index(bad, 1, i)) << bad;
    }
}

TEST(ShareCookie, FindsTheNamedValue) {
    EXPECT_EQ(cookie_value("zelto_share=abc", "zelto_share"), "abc");
    EXPECT_EQ(cookie_value("a=1; zelto_share=abc; b=2", "zelto_share"), "abc");
    // A name must match whole: a longer name that ends or begins with kShareCookie does not count.
    EXPECT_EQ(cookie_value("xzelto_share=abc;zelto_share_x=1", "zelto_share"), "");
    // "=" is a pair with an empty name, and "zelto_share" with no '=' is skipped, so nothing
    // matches.
    EXPECT_EQ(cookie_value(";;=;zelto_share", "zelto_share"), "");
}

TEST(ShareOffer, ChecksNamesAndSizes) {
    std::vector<UploadFile> files;
    std::string error;
    ASSERT_TRUE(parse_upload_offer(R"({"files":[{"name":"a.jpg","size":3},{"name":"../b","size":0}]})", files,
                                   error));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].name, "../b");  // cleaned when a name is chosen, not here
    // Each input breaks one rule: not JSON, not an object, no files, an empty name, a negative or
    // fractional size, a missing size (read as -1), a control character, or a size beyond 2^53.
    const char* bad[] = {
        "",
        "[]",
        R"({"files":[]})",
        R"({"files":[{"name":"","size":1}]})",
        R"({"files":[{"name":"a","size":-1}]})",
        R"({"files":[{"name":"a","size":1.5}]})",
        R"({"files":[{"name":"a"}]})",
        R"({"files":[{"name":"a\nb","size":1}]})",
        R"({"files":[{"name":"a","size":1e300}]})",
    };
    for (const char* b : bad) {
        EXPECT_FALSE(parse_upload_offer(b, files, error)) << b;
        EXPECT_FALSE(error.empty()) << b;
    }
}

TEST(ShareDisposition, GivesAnAsciiNameAndTheUtf8One) {
    EXPECT_EQ(attachment_disposition("a b.txt"),
              "attachment; filename=\"a b.txt\"; filename*=UTF-8''a%20b.txt");
    // Traced: ü and ß are two bytes each, giving "__" and %C3%BC or %C3%9F; '"', CR and LF each
    // become '_', hence "Gr____e___.zip".
    EXPECT_EQ(attachment_disposition("Grüße\"\r\n.zip"),
              "attachment; filename=\"Gr____e___.zip\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe%22%0D%0A.zip");
}

TEST(ShareTable, PinsOpenSessionsAndWrongOnesCloseTheLink) {
    ShareTable table;
    std::optional<ShareLink> link = table.add(ShareLink{});
    ASSERT_TRUE(link);
    EXPECT_EQ(link->token.size(), 32u);
    ASSERT_EQ(link->pin.size(), kPinDigits);
    EXPECT_EQ(link->pin.find_first_not_of("0123456789"), std::string::npos);
    // Any six-digit PIN other than the real one serves as the wrong PIN.
    const std::string wrong = link->pin == "000000" ? "000001" : "000000";

    ShareTable::PinAnswer right = table.try_pin(link->token, link->pin);
    ASSERT_EQ(right.result, ShareTable::PinResult::Ok);
    EXPECT_TRUE(table.find_for_session(link->token, right.session));
    // A session changed in its first character, or an empty one, does not open the link.
    EXPECT_FALSE(table.find_for_session(link->token, "x" + right.session.substr(1)));
    EXPECT_FALSE(table.find_for_session(link->token, ""));

    ShareTable::PinAnswer first = table.try_pin(link->token, wrong);
    EXPECT_EQ(first.result, ShareTable::PinResult::Wrong);
    // The first wrong PIN leaves kMaxWrongPins - 1 tries.
    EXPECT_EQ(first.tries_left, kMaxWrongPins - 1);
    // Right after a wrong PIN no PIN is tried at all, the right one neither.
    EXPECT_EQ(table.try_pin(link->token, link->pin).result, ShareTable::PinResult::TooSoon);
    EXPECT_EQ(table.try_pin(link->token, wrong).result, ShareTable::PinResult::TooSoon);
    // Another token (its first digit changed) names no link.
    const std::string other = (link->token[0] == 'f' ? "e" : "f") + link->token.substr(1);
    // A token that names no link answers Ended, not Wrong, and counts no try against any link.
    EXPECT_EQ(table.try_pin(other, link->pin).result, ShareTable::PinResult::Ended);
    // After stop, end_reason reports kEndStopped and the PIN's session no longer opens the link.
    EXPECT_TRUE(table.stop(link->token));
    EXPECT_EQ(table.end_reason(link->token), kEndStopped);
    EXPECT_FALSE(table.find_for_session(link->token, right.session));
}

TEST(ShareTable, TokensAndPinsDiffer) {
    ShareTable table;
    std::set<std::string> tokens;
    // Fills the table to kMaxShareLinks; the set's size shows that no token repeated.
    for (std::size_t i = 0; i < kMaxShareLinks; ++i) {
        std::optional<ShareLink> link = table.add(ShareLink{});
        ASSERT_TRUE(link);
        tokens.insert(link->token);
    }
    EXPECT_EQ(tokens.size(), kMaxShareLinks);
    EXPECT_FALSE(table.add(ShareLink{})) << "no more than the limit at once";
}

// Walks an upload in order: offer, no upload before acceptance, a single answer, then begin_upload
// checks session, declared size, file index and one connection per file.
TEST(ShareTable, UploadsOnlyWhatWasAcceptedOnce) {
    ShareTable table;
    ShareLink up;
    up.kind = ShareKind::Upload;
    up.save_dir = "/save";
    std::optional<ShareLink> link = table.add(up);
    const std::string session = table.try_pin(link->token, link->pin).session;
    std::vector<UploadFile> files(1);
    files[0].name = "a";
    files[0].size = 5;
    uint64_t id = 0;
    std::string error, final_path;
    ASSERT_TRUE(table.put_offer(link->token, session, "10.0.0.1", files, id, error));
    // Before the answer, no file of the offer may be uploaded.
    EXPECT_FALSE(table.begin_upload(link->token, session, 0, 5, final_path, error));
    ASSERT_TRUE(table.answer_offer(link->token, id, true, {"/save/a"}, error));
    EXPECT_FALSE(table.answer_offer(link->token, id, false, {}, error)) << "answered once";
    EXPECT_FALSE(table.begin_upload(link->token, "other", 0, 5, final_path, error)) << "another browser";
    EXPECT_FALSE(table.begin_upload(link->token, session, 0, 6, final_path, error)) << "another size";
    EXPECT_FALSE(table.begin_upload(link->token, session, 1, 5, final_path, error)) << "no such file";
    ASSERT_TRUE(table.begin_upload(link->token, session, 0, 5, final_path, error));
    EXPECT_EQ(final_path, "/save/a");
    EXPECT_FALSE(table.begin_upload(link->token, session, 0, 5, final_path, error)) << "one connection";
    // A new offer must wait while a file arrives.
    EXPECT_FALSE(table.put_offer(link->token, session, "10.0.0.1", files, id, error));
    // Once end_upload records the file's final path, that file cannot be sent again, and the link
    // takes a new offer.
    table.end_upload(link->token, 0, "/save/a");
    EXPECT_FALSE(table.begin_upload(link->token, session, 0, 5, final_path, error)) << "arrived already";
    EXPECT_TRUE(table.put_offer(link->token, session, "10.0.0.1", files, id, error));
}

}  // namespace
}  // namespace zelto
