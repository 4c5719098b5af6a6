/*
 * Runs one pairing try over cpace. PairContext turns ids and nonces into the channel identifier
 * and sid. The initiator's start makes its share, and the responder's answer computes its share,
 * ISK and tag in one call, keeping sid, ISK and the initiator's share for a single confirm. The
 * initiator's finish checks the responder's tag before producing its own, and both sides turn a
 * checked ISK into the secret with derive_secret.
 */
#include "pair/pair_exchange.h"

#include "base/wipe.h"

namespace zelto {
namespace {

constexpr std::string_view kChannelLabel = "zelto-pair";
constexpr std::string_view kSecretLabel = "zelto-pair secret";

// The secret is the first 32 of SHA-512's 64 bytes over lv_cat(label, sid, ISK); the label
// separates it from the MAC key hashed from the same ISK.
PairSecret derive_secret(std::string_view sid, const std::array<uint8_t, cpace::kIskBytes>& isk) {
    cpace::Bytes input = cpace::lv_cat(
        {kSecretLabel, sid, std::string_view(reinterpret_cast<const char*>(isk.data()), isk.size())});
    std::array<uint8_t, 64> hash = cpace::sha512(cpace::view(input));
    PairSecret secret{};
    std::copy(hash.begin(), hash.begin() + kPairSecretBytes, secret.begin());
    secure_wipe(input.data(), input.size());
    secure_wipe(hash.data(), hash.size());
    return secret;
}

std::string_view view(const PairTag& tag) { return {reinterpret_cast<const char*>(tag.data()), tag.size()}; }

}  // namespace

std::string PairContext::channel_identifier() const {
    // Length prefixes keep the id boundaries unambiguous, and the initiator's id comes first, so
    // swapped roles give another CI.
    const cpace::Bytes ci = cpace::lv_cat({kChannelLabel, initiator_id, responder_id});
    return std::string(ci.begin(), ci.end());
}

// Plain concatenation without length prefixes, request nonce first.
std::string PairContext::sid() const { return request_nonce + session + try_nonce; }

std::string new_pair_code() {
    // Rejection sampling keeps every code equally likely.
    constexpr uint32_t kCodes = 1000000;
    // UINT32_MAX % 1000000 is 967295, so kLimit is 4294000000, and the values below it map onto
    // each code exactly 4294 times.
    constexpr uint32_t kLimit = UINT32_MAX - UINT32_MAX % kCodes;
    uint32_t value = 0;
    do {
        cpace::random_bytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
    } while (value >= kLimit);
    std::string code = std::to_string(value % kCodes);
    // Left-pads with zeros, so 42917 becomes "042917".
    return std::string(kPairCodeDigits - code.size(), '0') + code;
}

bool is_pair_code(std::string_view code) {
    if (code.size() != kPairCodeDigits) return false;
    for (char c : code) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool PairInitiator::start(std::string_view code, const PairContext& context) {
    // Kept for finish, which recomputes the sid from it.
    context_ = context;
    cpace::Point g{};
    if (!cpace::calculate_generator(code, context.channel_identifier(), context.sid(), g)) return false;
    scalar_ = cpace::sample_scalar();
    const bool ok = cpace::scalar_mult_vfy(scalar_, g, share_);
    secure_wipe(g.data(), g.size());
    return ok;
}

bool PairInitiator::finish(const cpace::Point& responder_share, const PairTag& responder_tag,
                           PairTag& own_tag, PairSecret& secret) {
    cpace::Point k{};
    // A share equal to the initiator's own is a reflection, and it is refused before K is
    // computed.
    if (responder_share == share_ || !cpace::scalar_mult_vfy(scalar_, responder_share, k)) return false;
    const std::string sid = context_.sid();
    // Shares go in initiator-first order, as answer passes them, so both sides hash one
    // transcript.
    auto isk = cpace::isk_ir(sid, k, share_, kPairAdInitiator, responder_share, kPairAdResponder);
    secure_wipe(k.data(), k.size());
    const PairTag expected = cpace::confirmation_tag(sid, isk, responder_share, kPairAdResponder);
    const bool right = cpace::equal(view(expected), view(responder_tag));
    // The initiator produces its own tag only on a matching tag, so a responder with another code
    // gets nothing to check.
    if (right) {
        own_tag = cpace::confirmation_tag(sid, isk, share_, kPairAdInitiator);
        secret = derive_secret(sid, isk);
    }
    secure_wipe(isk.data(), isk.size());
    // The scalar is wiped whatever the outcome.
    secure_wipe(scalar_.data(), scalar_.size());
    return right;
}

PairInitiator::~PairInitiator() { secure_wipe(scalar_.data(), scalar_.size()); }

bool PairResponder::answer(std::string_view code, const PairContext& context,
                           const cpace::Point& initiator_share, cpace::Point& own_share, PairTag& own_tag) {
    // Cleared first, so a failed answer leaves confirm refusing even after an earlier success.
    answered_ = false;
    sid_ = context.sid();
    cpace::Point g{};
    if (!cpace::calculate_generator(code, context.channel_identifier(), sid_, g)) return false;
    cpace::Scalar y = cpace::sample_scalar();
    cpace::Point k{};
    // Short-circuit order: the own share first, then the reflection check, then K from the
    // initiator's share.
    const bool ok = cpace::scalar_mult_vfy(y, g, own_share) && own_share != initiator_share &&
                    cpace::scalar_mult_vfy(y, initiator_share, k);
    secure_wipe(g.data(), g.size());
    secure_wipe(y.data(), y.size());
    if (!ok) return false;
    isk_ = cpace::isk_ir(sid_, k, initiator_share, kPairAdInitiator, own_share, kPairAdResponder);
    secure_wipe(k.data(), k.size());
    own_tag = cpace::confirmation_tag(sid_, isk_, own_share, kPairAdResponder);
    // Kept so that confirm can recompute the initiator's expected tag.
    initiator_share_ = initiator_share;
    answered_ = true;
    return true;
}

bool PairResponder::confirm(const PairTag& initiator_tag, PairSecret& secret) {
    if (!answered_) return false;
    answered_ = false;
    const PairTag expected = cpace::confirmation_tag(sid_, isk_, initiator_share_, kPairAdInitiator);
    const bool right = cpace::equal(view(expected), view(initiator_tag));
    if (right) secret = derive_secret(sid_, isk_);
    // The ISK is wiped on both outcomes.
    secure_wipe(isk_.data(), isk_.size());
    return right;
}

PairResponder::~PairResponder() { secure_wipe(isk_.data(), isk_.size()); }

}  // namespace zelto
