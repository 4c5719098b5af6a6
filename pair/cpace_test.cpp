// CPace against the CFRG draft's ristretto255 vectors (draft-irtf-cfrg-cpace,
// appendix B.3), and the pairing exchange against itself: right and wrong
// codes, replays, reflected shares, invalid points and a relaying attacker.
#include "pair/cpace.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "pair/pair_exchange.h"

namespace zelto {
namespace {

// Turns hex into a std::string of the raw bytes, the form the cpace functions take for PRS, CI,
// sid and AD.
std::string bytes(std::string_view hex) {
    const std::vector<uint8_t> b = from_hex(hex);
    return std::string(b.begin(), b.end());
}
// Copies the decoded bytes into a zeroed Point; every vector used here is 64 hex digits, that is
// 32 bytes.
cpace::Point point(std::string_view hex) {
    cpace::Point p{};
    const std::vector<uint8_t> b = from_hex(hex);
    std::copy(b.begin(), b.end(), p.begin());
    return p;
}
// Point and Scalar are both 32-byte arrays, so the same parser serves both.
cpace::Scalar scalar(std::string_view hex) { return point(hex); }
std::string hex(const cpace::Bytes& b) { return to_hex(b); }
template <size_t N>
std::string hex(const std::array<uint8_t, N>& a) {
    return to_hex(a.data(), a.size());
}

// Draft B.3: PRS "Password", CI 0b"A_initiator" 0b"B_responder".
const std::string kPrs = "Password";
const std::string kCi = bytes("0b415f696e69746961746f720b425f726573706f6e646572");
const std::string kSid = bytes("7e4b4791d6a8ef019b936c79fb7f2c57");
const char kYa[] = "d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157";
const char kYb[] = "3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258";
const char kSecretYa[] = "da379d0aecd96f8b55eba9b04db40ff7c4572a62f75c4e952edbe8eba401ecf6";
const char kSecretYb[] = "d234295630ae5bdd39a8e7f3f31a24a27473e4f5f463c85646070caa64fe2c18";
const char kK[] = "80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f";

// Fixture for tests that need libsodium: they are skipped, not failed, in a build without it.
class CpaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!cpace::available()) GTEST_SKIP() << "built without libsodium";
    }
};

TEST(CpaceStrings, PrependLenAndLvCatFollowTheDraft) {
    // A.1.2: LEB128 lengths, two bytes from 128 on.
    EXPECT_EQ(hex(cpace::prepend_len("")), "00");
    EXPECT_EQ(hex(cpace::prepend_len("1234")), "0431323334");
    // A length of 127 still fits one byte, while 128 needs 0x80 0x01 and 300 needs 0xac 0x02.
    EXPECT_EQ(hex(cpace::prepend_len(std::string(127, 'a'))).substr(0, 4), "7f61");
    EXPECT_EQ(hex(cpace::prepend_len(std::string(128, 'a'))).substr(0, 6), "800161");
    EXPECT_EQ(hex(cpace::prepend_len(std::string(300, 'a'))).substr(0, 6), "ac0261");
    // A.1.4
    EXPECT_EQ(hex(cpace::lv_cat({"1234", "5", "", "678"})), "043132333401350003363738");
}

TEST(CpaceStrings, GeneratorStringMatchesTheDraftVector) {
    // The 200 hex zeros are the 100 padding bytes, preceded by their length byte 0x64; together
    // they complete the 128-byte first block after DSI and PRS.
    const std::string expected =
        "11435061636552697374726574746f3235350850617373776f726464" + std::string(200, '0') +
        "180b415f696e69746961746f720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f2c57";
    EXPECT_EQ(hex(cpace::generator_string(kPrs, kCi, kSid)), expected);
}

// Runs both halves with the fixed scalars: each share is y times G, and each side's K, its own
// scalar times the other's share, must be the same point.
TEST_F(CpaceTest, GeneratorSharesSecretPointAndIskMatchTheDraftVectors) {
    cpace::Point g{};
    ASSERT_TRUE(cpace::calculate_generator(kPrs, kCi, kSid, g));
    EXPECT_EQ(hex(g), "222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56");

    cpace::Point ya{}, yb{}, ka{}, kb{};
    ASSERT_TRUE(cpace::scalar_mult_vfy(scalar(kSecretYa), g, ya));
    ASSERT_TRUE(cpace::scalar_mult_vfy(scalar(kSecretYb), g, yb));
    EXPECT_EQ(hex(ya), kYa);
    EXPECT_EQ(hex(yb), kYb);
    ASSERT_TRUE(cpace::scalar_mult_vfy(scalar(kSecretYa), yb, ka));
    ASSERT_TRUE(cpace::scalar_mult_vfy(scalar(kSecretYb), ya, kb));
    EXPECT_EQ(hex(ka), kK);
    EXPECT_EQ(hex(kb), kK);

    // 0x20 prefixes each 32-byte share and 0x03 each three-byte AD.
    EXPECT_EQ(hex(cpace::transcript_ir(ya, "ADa", yb, "ADb")),
              std::string("20") + kYa + "03414461" + "20" + kYb + "03414462");
    // The ISK is computed from ka only; the equal K on both sides is what makes it shared.
    EXPECT_EQ(hex(cpace::isk_ir(kSid, ka, ya, "ADa", yb, "ADb")),
              "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd"
              "2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c3fa2068af7900447");
}

TEST_F(CpaceTest, ScalarMultVfyTakesTheDraftsValidPointAndRefusesItsInvalidOnes) {
    // B.3.10 and B.3.11
    const cpace::Scalar s = scalar("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    cpace::Point out{};
    ASSERT_TRUE(cpace::scalar_mult_vfy(
        s, point("2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"), out));
    EXPECT_EQ(hex(out), "7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e");
    // The point refused here differs from the accepted one above only in its first byte.
    EXPECT_FALSE(cpace::scalar_mult_vfy(
        s, point("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"), out));
    EXPECT_FALSE(cpace::scalar_mult_vfy(s, cpace::Point{}, out));  // the identity
}

// ---- the pairing exchange ----

PairContext context(std::string try_nonce = "try-nonce-000001") {
    // Fields in PairContext order: initiator id, responder id, request nonce, session, try nonce.
    // Only the try nonce can be varied through the argument.
    return {"a1b2c3d4e5f60718", "ffeeddccbbaa9988", "request-nonce-01", "session-nonce-01",
            std::move(try_nonce)};
}

// Records how far run() got, so a test can tell which step failed.
struct Outcome {
    bool responder_answered = false;
    bool initiator_ok = false;
    bool responder_ok = false;
    PairSecret initiator_secret{};
    PairSecret responder_secret{};
};

// Drives one try in protocol order (start, answer, finish, confirm), with the initiator typing
// typed and the responder holding shown. It stops at the first false, which leaves the later flags
// false.
Outcome run(std::string_view typed, std::string_view shown, const PairContext& at_initiator,
            const PairContext& at_responder) {
    Outcome o;
    PairInitiator initiator;
    if (!initiator.start(typed, at_initiator)) return o;
    PairResponder responder;
    cpace::Point yb{};
    PairTag tb{}, ta{};
    o.responder_answered = responder.answer(shown, at_responder, initiator.share(), yb, tb);
    if (!o.responder_answered) return o;
    o.initiator_ok = initiator.finish(yb, tb, ta, o.initiator_secret);
    if (!o.initiator_ok) return o;
    o.responder_ok = responder.confirm(ta, o.responder_secret);
    return o;
}

TEST_F(CpaceTest, TheSameCodeGivesBothSidesTheSameFreshSecret) {
    const Outcome first = run("042917", "042917", context(), context());
    ASSERT_TRUE(first.initiator_ok);
    ASSERT_TRUE(first.responder_ok);
    EXPECT_EQ(first.initiator_secret, first.responder_secret);
    EXPECT_NE(first.initiator_secret, PairSecret{});
    // A second run with the same inputs must give another secret, since both scalars are drawn
    // again.
    const Outcome again = run("042917", "042917", context(), context());
    ASSERT_TRUE(again.responder_ok);
    EXPECT_NE(again.initiator_secret, first.initiator_secret);  // fresh scalars every run
}

// Each case changes one input on one side only. The responder cannot notice and still answers, but
// its generator or sid differs, so the ISKs differ. The initiator then rejects the responder's tag
// and sends none.
TEST_F(CpaceTest, AnythingTheSidesDisagreeOnFailsTheResponderTagAtTheInitiator) {
    struct Case {
        const char* what;
        std::string typed;
        PairContext responder;
    };
    PairContext other_initiator = context(), other_responder = context(), swapped = context(),
                other_try = context("try-nonce-000002"), other_session = context();
    other_initiator.initiator_id = "0000000000000001";
    other_responder.responder_id = "0000000000000002";
    // Swapping the ids changes the channel identifier, because lv_cat keeps the initiator's id
    // first.
    std::swap(swapped.initiator_id, swapped.responder_id);
    other_session.session = "session-nonce-02";
    // A five-digit code is still accepted as the PRS; no step of the exchange calls is_pair_code.
    const Case cases[] = {
        {"wrong code", "042918", context()},
        {"one digit short", "04291", context()},
        {"initiator id differs", "042917", other_initiator},
        {"responder id differs", "042917", other_responder},
        {"roles swapped", "042917", swapped},
        {"try nonce differs", "042917", other_try},
        {"session differs", "042917", other_session},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.typed, "042917", context(), c.responder);
        EXPECT_TRUE(o.responder_answered);
        EXPECT_FALSE(o.initiator_ok);
        EXPECT_FALSE(o.responder_ok);
    }
}

TEST_F(CpaceTest, ResponderRefusesInvalidAndReflectedShares) {
    PairResponder responder;
    cpace::Point yb{};
    PairTag tb{};
    // These are the same two encodings scalar_mult_vfy refused above, now offered as shares.
    EXPECT_FALSE(responder.answer("123456", context(), cpace::Point{}, yb, tb));
    EXPECT_FALSE(responder.answer("123456", context(),
                                  point("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"),
                                  yb, tb));
    // The initiator refuses its own share sent back to it.
    PairInitiator initiator;
    ASSERT_TRUE(initiator.start("123456", context()));
    PairTag ta{};
    PairSecret secret{};
    // finish compares the share with its own before any multiplication or tag check, so tb, left
    // over from the failed answers, is never examined.
    EXPECT_FALSE(initiator.finish(initiator.share(), tb, ta, secret));
}

TEST_F(CpaceTest, ATagConfirmsOnceAndAReplayedTagOrTryFailsLater) {
    PairInitiator initiator;
    ASSERT_TRUE(initiator.start("555000", context()));
    PairResponder responder;
    cpace::Point yb{};
    PairTag tb{}, ta{};
    ASSERT_TRUE(responder.answer("555000", context(), initiator.share(), yb, tb));
    PairSecret a{}, b{};
    ASSERT_TRUE(initiator.finish(yb, tb, ta, a));
    ASSERT_TRUE(responder.confirm(ta, b));
    // confirm clears answered_ on its first call, so a second call with the right tag fails.
    EXPECT_FALSE(responder.confirm(ta, b));  // the state is gone

    // The same share and tag replayed into a later try (new try nonce): the
    // responder's fresh scalar gives another ISK, and the old tag fails.
    PairResponder later;
    ASSERT_TRUE(later.answer("555000", context("try-nonce-000002"), initiator.share(), yb, tb));
    EXPECT_FALSE(later.confirm(ta, b));
}

TEST_F(CpaceTest, ARelayWithoutTheCodeFailsKeyConfirmationOnBothSides) {
    // A man in the middle between initiator A and responder B, who does not
    // know the code, runs each half with a guess of its own.
    PairInitiator a;
    // A and B hold the code 314159, while the relay guesses 000000.
    ASSERT_TRUE(a.start("314159", context()));
    // Towards B it plays the initiator with its guess, as A's id.
    PairInitiator mitm_to_b;
    ASSERT_TRUE(mitm_to_b.start("000000", context()));
    PairResponder b;
    cpace::Point yb{};
    PairTag tb{}, ta{};
    ASSERT_TRUE(b.answer("314159", context(), mitm_to_b.share(), yb, tb));
    PairSecret s{};
    // B derived its generator from the real code, so the relay's ISK differs and B's tag fails at
    // the relay.
    EXPECT_FALSE(mitm_to_b.finish(yb, tb, ta, s));
    // Forwarding B's answer to A unchanged fails at A (A's share never reached B).
    EXPECT_FALSE(a.finish(yb, tb, ta, s));

    // Relaying A's share to B unchanged but under its own device id (the
    // channel identifier differs): B's tag fails at A.
    PairContext as_mitm = context();
    as_mitm.initiator_id = "9999999999999999";
    PairResponder b2;
    // B2 puts the altered initiator id in its channel identifier, so its generator differs from
    // A2's.
    ASSERT_TRUE(b2.answer("314159", as_mitm, a.share(), yb, tb));
    PairInitiator a2;
    ASSERT_TRUE(a2.start("314159", context()));
    EXPECT_FALSE(a2.finish(yb, tb, ta, s));
    // And a tag the relay makes up does not confirm at B.
    PairTag forged{};
    forged.fill(0x5a);
    // confirm checks the tag with equal against the tag expected over A's share, and an arbitrary
    // tag does not match.
    EXPECT_FALSE(b2.confirm(forged, s));
}

TEST(PairCode, CodesAreSixDigitsAndTheCheckRefusesTheRest) {
    if (!cpace::available()) GTEST_SKIP() << "built without libsodium";
    // Each of 200 fresh codes must be exactly six ASCII digits.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(is_pair_code(new_pair_code()));
    // The wide digits are multi-byte characters, and is_pair_code checks bytes, so they fail.
    for (const char* bad : {"", "12345", "1234567", "12345a", " 12345", "12 456", "１２３４５６"}) {
        EXPECT_FALSE(is_pair_code(bad)) << bad;
    }
}

}  // namespace
}  // namespace zelto
