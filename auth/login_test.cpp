/*
 * Checks the login crypto against an independent OpenSSL computation, then drives Logins through
 * its two open endpoints the way the router would. LoginTest builds a fresh SettingsStore and
 * Logins for each case, so make_logins or make_locked_logins must run before any helper that calls
 * logins_. Requests go in through challenge_call and login_call, and state is read back through
 * the copy methods. Expiry, blocks and the session cap are set up with the put methods rather than
 * by waiting. The cases cover nonces, proofs, failure blocking, sweeping, malformed bodies, the
 * challenge and session bounds, session use and damaged verifiers.
 */
#include "auth/login.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "auth/logins.h"
#include "base/hex.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "platform/platform.h"
#include "testing/test_home.h"
#include "testing/test_requests.h"

namespace zelto {
namespace {

// Two addresses are needed because failure records are keyed by caller address, so a block on one
// must be seen not to touch the other.
const std::string kPeerIp = "192.168.1.20";
const std::string kOtherIp = "192.168.1.21";
const std::string kPassword = "correct horse";

// Checks the character set only. An empty string passes, so each caller checks the length
// separately.
bool is_lower_hex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The same derivations done with OpenSSL, with the labels spelt out, so a
// changed label or iteration count shows up here.
std::string openssl_verifier(const std::string& password) {
    // The salt and the iteration count are written out here. password_verifier must use the same
    // salt, the same count and SHA-256 for the equality check below to hold.
    const std::string salt = "zelto-passwd1";
    unsigned char out[32];
    // PBKDF2-HMAC-SHA256 into 32 bytes, so to_hex yields the 64 digits the header promises.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      20000, EVP_sha256(), sizeof out, out);
    return to_hex(out, sizeof out);
}

std::string openssl_proof(const std::string& verifier, const std::string& challenge) {
    // The verifier is decoded from hex and used as the HMAC key, so a 64-digit verifier gives a
    // 32-byte key.
    std::vector<uint8_t> key = from_hex(verifier);
    // The challenge goes into the message as its hex text after the label; it is not decoded to
    // bytes.
    std::string message = "zelto-login:" + challenge;
    unsigned char out[32];
    unsigned int len = 0;
    // With SHA-256, len comes back as 32, so the proof is 64 hex digits.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len);
    return to_hex(out, len);
}

// Uppercases ASCII letters only. It lets a test check that handle_login accepts a proof in
// uppercase hex.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

TEST(LoginCrypto, VerifierAndProofMatchAnIndependentComputation) {
    // Cover an empty password, a short one, one with non-ASCII bytes and a 200-byte one, so length
    // and byte handling are exercised.
    const std::string passwords[] = {"", "hunter2", "p\xC3\xA4sswort", std::string(200, 'x')};
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password);
        std::string verifier = password_verifier(password);
        EXPECT_EQ(verifier.size(), 64u);
        EXPECT_EQ(verifier, openssl_verifier(password));
        // A fixed 32-digit challenge, the same shape as the nonces handle_challenge hands out.
        const std::string challenge = "00112233445566778899aabbccddeeff";
        std::string proof = login_proof(verifier, challenge);
        EXPECT_EQ(proof.size(), 64u);
        EXPECT_TRUE(is_lower_hex(proof));
        EXPECT_EQ(proof, openssl_proof(verifier, challenge));
    }
}

class LoginTest : public ::testing::Test {
  protected:
    // Log state is reset before and after each case, so text found by read_log comes from the
    // running case.
    void SetUp() override { log_reset_for_tests(); }
    void TearDown() override { log_reset_for_tests(); }

    // The logins of a device whose password verifier is `auth_key` (none
    // when empty), with the settings they read.
    Logins& make_logins(const std::string& auth_key) {
        Settings s;
        s.id = "0123456789abcdef";
        s.name = "Home PC";
        s.auth_key = auth_key;
        // The old Logins holds a reference to the old SettingsStore, so it is destroyed before
        // settings_ is replaced. Otherwise it would briefly refer to a destroyed store.
        logins_.reset();
        settings_ = std::make_unique<SettingsStore>(s);
        logins_ = std::make_unique<Logins>(*settings_);
        return *logins_;
    }
    Logins& make_locked_logins() { return make_logins(verifier()); }

    static const std::string& verifier() {
        // Computed once and shared, because each derivation runs 20000 PBKDF2 iterations.
        static const std::string v = password_verifier(kPassword);
        return v;
    }

    // The two open endpoints, as the router hands them over.
    HttpResponse challenge_call() { return logins_->handle_challenge(); }
    // Like the router, this passes both the parsed body and the raw request. The request's
    // remote_addr is the address that sessions record and failures are keyed by.
    HttpResponse login_call(const std::string& body, const std::string& ip = kPeerIp) {
        HttpRequest r;
        r.method = "POST";
        r.path = "/api/login";
        r.remote_addr = ip;
        r.headers["host"] = "192.168.1.5:47801";
        r.body = body;
        JsonValue parsed;
        // Every body used here is expected to get through router_body, even empty or non-object
        // ones. The malformed cases therefore reach handle_login itself.
        EXPECT_TRUE(testing::router_body(body, parsed)) << body;
        return logins_->handle_login(parsed, r);
    }

    std::string challenge() {
        HttpResponse r = challenge_call();
        EXPECT_EQ(r.status, 200);
        JsonValue v;
        EXPECT_TRUE(JsonValue::parse(r.body, v));
        return v.get("nonce").as_string();
    }

    // The default id "Peer-1" is stored normalised as "peer1", as the open-login case shows.
    HttpResponse login(const std::string& nonce, const std::string& proof, const std::string& ip = kPeerIp,
                       const std::string& id = "Peer-1") {
        JsonValue body = JsonValue::object();
        body["id"] = id;
        body["name"] = "Laptop";
        body["os"] = "linux";
        body["nonce"] = nonce;
        body["proof"] = proof;
        return login_call(body.dump(), ip);
    }

    // A fresh challenge and the right proof for it.
    HttpResponse good_login(const std::string& ip = kPeerIp) {
        // Each call takes a fresh nonce, because a challenge is spent by a successful login.
        std::string nonce = challenge();
        return login(nonce, login_proof(verifier(), nonce), ip);
    }

    static std::string token_of(const HttpResponse& r) {
        JsonValue v;
        EXPECT_TRUE(JsonValue::parse(r.body, v)) << r.body;
        return v.get("token").as_string();
    }

    std::string read_log() const {
        // The log file lives in the temporary home, so nothing outside home_ is read.
        std::ifstream in(home_.home() + "/zelto.log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Members are destroyed in reverse order. logins_ goes before settings_, whose reference it
    // holds, and both go before the home directory.
    testing::TempHome home_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<Logins> logins_;
};

// Compared byte for byte, so the field order and exact wording of each error body matter.
const char kExpired[] = R"({"error":"Login expired, try again","code":"auth"})";
const char kWrong[] = R"({"error":"Wrong password","code":"auth"})";
const char kBlocked[] = R"({"error":"Too many wrong passwords. Try again in a minute.","code":"ratelimit"})";
const char kMissingId[] = R"({"error":"Missing id"})";

TEST_F(LoginTest, ChallengeAnswersNonceAndLockedFlag) {
    for (bool locked : {false, true}) {
        make_logins(locked ? verifier() : "");
        HttpResponse r = challenge_call();
        ASSERT_EQ(r.status, 200);
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(r.body, v));
        std::string nonce = v.get("nonce").as_string();
        EXPECT_EQ(nonce.size(), 32u);
        EXPECT_TRUE(is_lower_hex(nonce));
        // The body must have exactly this shape: nonce first, then locked as a bare JSON boolean.
        EXPECT_EQ(r.body, R"({"nonce":")" + nonce + R"(","locked":)" + (locked ? "true" : "false") + "}");
    }
}

TEST_F(LoginTest, WithoutPasswordAnyCallerGetsASession) {
    Logins& logins = make_logins("");
    // The open node needs no nonce or proof. The name carries a control character and spaces, and
    // the os word is 20 bytes, to show how each is cleaned.
    HttpResponse r = login_call(R"({"id":"Peer-1","name":" Lap\u0001top ","os":"linuxlinuxlinuxlinux"})");
    ASSERT_EQ(r.status, 200) << r.body;
    std::string token = token_of(r);
    EXPECT_EQ(token.size(), 48u);
    EXPECT_TRUE(is_lower_hex(token));
    EXPECT_EQ(r.body, R"({"token":")" + token + R"(","name":"Home PC"})");

    const LoginSession s = logins.sessions().at(token);
    EXPECT_EQ(s.token, token);
    // Normalising the id lowercases it and drops the hyphen, so "Peer-1" becomes "peer1".
    EXPECT_EQ(s.id, "peer1");
    EXPECT_EQ(s.name, "Laptop");
    // The os word is cut to its first 16 bytes: "linuxlinuxlinuxlinux" (20) becomes
    // "linuxlinuxlinuxl".
    EXPECT_EQ(s.os, "linuxlinuxlinuxl");
    EXPECT_EQ(s.ip, kPeerIp);
    EXPECT_GT(s.last_used_ms, 0);
}

TEST_F(LoginTest, PasswordLoginChecksChallengeAndProof) {
    Logins& logins = make_locked_logins();

    std::string nonce = challenge();
    HttpResponse ok = login(nonce, login_proof(verifier(), nonce));
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(token_of(ok).size(), 48u);
    // A successful login removes its challenge. That is why the replay just below gets the expired
    // answer.
    EXPECT_TRUE(logins.challenges().empty()) << "a used challenge is gone";
    // The same challenge again, even with the right proof.
    HttpResponse again = login(nonce, login_proof(verifier(), nonce));
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.body, kExpired);

    nonce = challenge();
    // Hex case does not matter when proofs are compared.
    EXPECT_EQ(login(nonce, upper(login_proof(verifier(), nonce))).status, 200) << "uppercase hex proof";

    nonce = challenge();
    // Overwrites the challenge's expiry with one a millisecond in the past. An expired challenge
    // gets the same body as a replayed one.
    logins.put_challenge(nonce, platform::monotonic_ms() - 1);
    HttpResponse expired = login(nonce, login_proof(verifier(), nonce));
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.body, kExpired);

    // An unknown nonce is rejected before the proof matters, with the same text as an expired one.
    HttpResponse unknown = login("ffffffffffffffffffffffffffffffff", login_proof(verifier(), "ffff"));
    EXPECT_EQ(unknown.body, kExpired);

    // A right proof without a usable id: the challenge is spent all the same.
    nonce = challenge();
    // "--" normalises to an empty id, giving 400 Missing id. The challenge was already removed,
    // and only the two earlier good logins (first nonce and uppercase proof) made sessions.
    HttpResponse no_id = login(nonce, login_proof(verifier(), nonce), kPeerIp, "--");
    EXPECT_EQ(no_id.status, 400);
    EXPECT_EQ(no_id.body, kMissingId);
    EXPECT_EQ(logins.challenges().count(nonce), 0u);
    EXPECT_EQ(logins.sessions().size(), 2u);
}

TEST_F(LoginTest, WrongProofsBlockOneAddressForAMinute) {
    Logins& logins = make_locked_logins();

    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        // Every attempt takes a fresh challenge, so each one reaches the proof check and counts as
        // a failure.
        HttpResponse r = login(challenge(), std::string(64, '0'));
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, kWrong);
    }
    const LoginFailures record = logins.failures().at(kPeerIp);
    // On the fifth failure the block starts, and the count goes back to zero with blocked_until_ms
    // in the future.
    EXPECT_EQ(record.failures, 0);
    EXPECT_GT(record.blocked_until_ms, platform::monotonic_ms());
    EXPECT_NE(read_log().find("Rejected a login with the wrong password from 192.168.1.20"),
              std::string::npos);

    // Blocked even with the right proof, and the challenge is not spent.
    std::string nonce = challenge();
    HttpResponse blocked = login(nonce, login_proof(verifier(), nonce));
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.body, kBlocked);
    // A blocked address is turned away before its challenge is looked up, so the nonce stays
    // usable.
    EXPECT_EQ(logins.challenges().count(nonce), 1u);
    EXPECT_EQ(good_login(kOtherIp).status, 200) << "another address is not affected";

    // Once the block is over, a right proof works and drops the record.
    {
        // failures() returns a copy, so operator[] edits that copy. put_failures writes the ended
        // block back.
        LoginFailures ended = logins.failures()[kPeerIp];
        ended.blocked_until_ms = platform::monotonic_ms() - 1;
        logins.put_failures(kPeerIp, ended);
    }
    EXPECT_EQ(good_login().status, 200);
    // A right proof after an ended block removes the address's record entirely.
    EXPECT_EQ(logins.failures().count(kPeerIp), 0u);
}

TEST_F(LoginTest, RightProofForgetsEarlierFailures) {
    Logins& logins = make_locked_logins();
    // "nope" is not even hex, yet it still counts as a wrong proof.
    for (int i = 0; i < 4; ++i) login(challenge(), "nope");
    EXPECT_EQ(logins.failures().at(kPeerIp).failures, 4);
    EXPECT_EQ(good_login().status, 200);
    EXPECT_TRUE(logins.failures().empty());
    // The count starts again: four more wrong proofs do not block.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(login(challenge(), "nope").status, 401);
    EXPECT_EQ(good_login().status, 200);
}

TEST_F(LoginTest, BlockedRecordIsSweptTenMinutesAfterTheBlockEnds) {
    Logins& logins = make_locked_logins();
    for (int i = 0; i < 5; ++i) login(challenge(), "nope");
    const int64_t until = logins.failures().at(kPeerIp).blocked_until_ms;
    // At exactly ten minutes (600000 ms) after the block ends the record stays. It is dropped only
    // one millisecond later, so the check is strictly greater than.
    logins.sweep(until + 600000);
    EXPECT_EQ(logins.failures().count(kPeerIp), 1u);
    logins.sweep(until + 600001);
    EXPECT_EQ(logins.failures().count(kPeerIp), 0u);
}

TEST_F(LoginTest, BodiesOfAnyShapeGetTheUsualAnswers) {
    // 1 MiB of 'a', used for every field at once in one case.
    const std::string huge(1 << 20, 'a');
    struct Case {
        std::string body;
        int open_status;    // node without a password
        int locked_status;  // node with one (no valid challenge in any of these)
    };
    // A locked node answers every case with 401 Login expired, because none carries a live
    // challenge. An open node answers 400 unless it finds a usable string id. The empty nonce and
    // proof still log in, the huge id logs in cut down, and an id that normalises to nothing is
    // refused.
    const Case cases[] = {
        {"", 400, 401},
        {"[]", 400, 401},
        {"[{\"id\":\"abc\"}]", 400, 401},
        {"42", 400, 401},
        {"\"id\"", 400, 401},
        {"null", 400, 401},
        {R"({"id":{"id":"x"},"nonce":[1,2],"proof":{"a":null}})", 400, 401},
        {R"({"id":12345,"nonce":7,"proof":true})", 400, 401},
        {R"({"id":"ok1","nonce":"","proof":""})", 200, 401},
        {R"({"id":")" + huge + R"(","name":")" + huge + R"(","os":")" + huge + R"(","nonce":")" + huge +
             R"(","proof":")" + huge + R"("})",
         200, 401},
        {"{\"id\":\"\\u00e9\\u0000\"}", 400, 401},
    };
    for (bool locked : {false, true}) {
        Logins& logins = make_logins(locked ? verifier() : "");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.body.substr(0, 60));
            HttpResponse r = login_call(c.body);
            EXPECT_EQ(r.status, locked ? c.locked_status : c.open_status) << r.body;
            // Only the error answers have fixed bodies; a 200 carries a fresh token.
            if (r.status == 400) {
                EXPECT_EQ(r.body, kMissingId);
            } else if (r.status == 401) {
                EXPECT_EQ(r.body, kExpired);
            }
        }
        if (!locked) {
            // The sessions made from oversized fields stay within the id, name and os limits.
            for (const auto& [token, s] : logins.sessions()) {
                EXPECT_LE(s.id.size(), 32u);
                EXPECT_LE(s.name.size(), 48u);
                EXPECT_LE(s.os.size(), 16u);
            }
        }
    }
}

TEST_F(LoginTest, TooManyChallengesAreDroppedTogether) {
    Logins& logins = make_locked_logins();
    std::string first = challenge();
    std::string last;
    // 2001 challenges in all are held here without any being dropped.
    for (int i = 0; i < 2000; ++i) last = challenge();
    EXPECT_EQ(logins.challenges().size(), 2001u);
    std::string fresh = challenge();
    // With 2001 held, the next challenge empties the table before adding itself, so both old
    // nonces are now unknown.
    EXPECT_EQ(logins.challenges().size(), 1u);
    EXPECT_EQ(login(first, login_proof(verifier(), first)).body, kExpired);
    EXPECT_EQ(login(last, login_proof(verifier(), last)).body, kExpired);
    EXPECT_EQ(login(fresh, login_proof(verifier(), fresh)).status, 200);
}

TEST_F(LoginTest, SessionsBeyondTheCapDropTheLeastRecentlyUsed) {
    Logins& logins = make_logins("");
    // Sessions made long ago; "t0" was used after all the others.
    for (size_t i = 0; i < kMaxLoginSessions; ++i) {
        LoginSession s;
        s.token = "t" + std::to_string(i);
        s.id = "peer" + std::to_string(i);
        // t0 gets last_used_ms 1000000 and t1 to t511 get 2 to 512. The three logins therefore
        // evict t1, t2 and t3, the oldest, in turn, and t4 survives.
        s.last_used_ms = i == 0 ? 1000000 : static_cast<int64_t>(i + 1);
        logins.put_session(s);
    }
    for (int i = 0; i < 3; ++i) {
        // Each login makes a new session even with the same id, so the count stays at the cap only
        // because one session is evicted each time.
        ASSERT_EQ(login_call(R"({"id":"newcomer1"})").status, 200);
        EXPECT_EQ(logins.sessions().size(), kMaxLoginSessions);
    }
    const auto sessions = logins.sessions();
    EXPECT_EQ(sessions.count("t0"), 1u) << "used recently";
    EXPECT_EQ(sessions.count("t1"), 0u);
    EXPECT_EQ(sessions.count("t2"), 0u);
    EXPECT_EQ(sessions.count("t3"), 0u);
    EXPECT_EQ(sessions.count("t4"), 1u);
}

TEST_F(LoginTest, UsedSessionFollowsItsAddressUntilCleared) {
    Logins& logins = make_locked_logins();
    const std::string token = token_of(good_login());
    // Using a session moves its stored address to the caller's current one.
    ASSERT_TRUE(logins.use_session(token, kOtherIp).has_value());
    EXPECT_EQ(logins.sessions().at(token).ip, kOtherIp);
    // An all-zero token that no session holds gives nothing.
    EXPECT_FALSE(logins.use_session(std::string(48, '0'), kPeerIp).has_value());
    logins.clear_sessions();
    EXPECT_FALSE(logins.use_session(token, kPeerIp).has_value());
}

// A verifier that does not decode to 32 bytes (a hand-edited settings file)
// must not turn into an HMAC key anybody can compute.
TEST_F(LoginTest, DamagedVerifierLetsNobodyIn) {
    // "zz" is not hex, "abc" has an odd length and 62 digits decode to 31 bytes. Each is refused
    // with Wrong password, even when the proof is made from that same string.
    for (const std::string& damaged : {std::string("zz"), std::string("abc"), std::string(62, 'a')}) {
        SCOPED_TRACE(damaged);
        make_logins(damaged);
        std::string nonce = challenge();
        HttpResponse r = login(nonce, login_proof(damaged, nonce));
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, kWrong);
    }
}

}  // namespace
}  // namespace zelto
