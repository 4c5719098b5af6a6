// How pairing uses CPace (pair/cpace.h): the six-digit code is the PRS; the
// channel identifier binds both device ids, the initiator's first; the
// session id joins three fresh nonces (the initiator's for the request, the
// responder's session, the initiator's for this try), so every try runs
// with a sid never used before. The responder answers a share with its own
// share and its confirmation tag; the initiator checks that tag before it
// sends its own, and both keep the same 32-byte pairing secret, derived
// from the ISK, only when both tags check.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pair/cpace.h"

namespace zelto {

inline constexpr size_t kPairCodeDigits = 6;
inline constexpr size_t kPairNonceBytes = 16;
inline constexpr size_t kPairSecretBytes = 32;
// The associated data of each side's share: the roles, so that a share
// reflected back to its sender never checks.
inline constexpr std::string_view kPairAdInitiator = "zelto-pair initiator";
inline constexpr std::string_view kPairAdResponder = "zelto-pair responder";

using PairSecret = std::array<uint8_t, kPairSecretBytes>;
using PairTag = std::array<uint8_t, cpace::kTagBytes>;

// Who runs the exchange and in which session; nonces are raw bytes.
struct PairContext {
    std::string initiator_id;
    std::string responder_id;
    std::string request_nonce;  // the initiator's, sent with the request
    std::string session;        // the responder's, in its answer
    std::string try_nonce;      // the initiator's, new for every try

    std::string channel_identifier() const;
    std::string sid() const;
};

// A six-digit code drawn uniformly ("000000" to "999999").
std::string new_pair_code();
// Exactly six ASCII digits.
bool is_pair_code(std::string_view code);

// The initiator's side of one try.
class PairInitiator {
  public:
    // Draws the secret scalar and computes the share to send; false when
    // pairing is unavailable or the code gives no generator.
    bool start(std::string_view code, const PairContext& context);
    const cpace::Point& share() const { return share_; }
    // Checks the responder's share and tag; on true fills the tag to send
    // back and the pairing secret. False means a wrong code (or a forged
    // answer): nothing of this try may be used.
    bool finish(const cpace::Point& responder_share, const PairTag& responder_tag, PairTag& own_tag,
                PairSecret& secret);
    ~PairInitiator();

  private:
    PairContext context_;
    cpace::Scalar scalar_{};
    cpace::Point share_{};
};

// The responder's side: answers a share, then checks the initiator's tag.
class PairResponder {
  public:
    // False when the share is not a valid element (or pairing is unavailable).
    bool answer(std::string_view code, const PairContext& context, const cpace::Point& initiator_share,
                cpace::Point& own_share, PairTag& own_tag);
    // True, with the secret, when the initiator's tag checks. One call per
    // answer: the state is wiped either way.
    bool confirm(const PairTag& initiator_tag, PairSecret& secret);
    ~PairResponder();

  private:
    bool answered_ = false;
    std::string sid_;
    std::array<uint8_t, cpace::kIskBytes> isk_{};
    cpace::Point initiator_share_{};
};

}  // namespace zelto
