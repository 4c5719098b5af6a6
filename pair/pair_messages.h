// The pairing messages between nodes (the words are http/peer_protocol.h's
// pair_key): what each side reads from the other, checked before use. Every
// nonce, share and tag is lowercase or uppercase hex of an exact length;
// anything else is refused with a reason.
#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"
#include "pair/pair_exchange.h"

namespace zelto {

// The responder reads these.
struct PairStartMessage {
    std::string nonce;  // kPairNonceBytes raw bytes
};
struct PairShareMessage {
    std::string nonce;  // this try's
    cpace::Point share{};
};
struct PairConfirmMessage {
    std::string nonce;  // the try it confirms
    PairTag tag{};
};
bool parse_pair_start(const JsonValue& body, PairStartMessage& out, std::string& error);
bool parse_pair_share(const JsonValue& body, PairShareMessage& out, std::string& error);
bool parse_pair_confirm(const JsonValue& body, PairConfirmMessage& out, std::string& error);

// The initiator reads these answers.
struct PairStartAnswer {
    std::string session;     // kPairNonceBytes raw bytes
    int64_t expires_ms = 0;  // how long the code lives from now, 1 ms to kPairCodeLifeMs
};
struct PairShareAnswer {
    cpace::Point share{};
    PairTag tag{};
    int tries_left = 0;  // after this one, 0..kPairTries
};
bool parse_pair_start_answer(const JsonValue& body, PairStartAnswer& out, std::string& error);
bool parse_pair_share_answer(const JsonValue& body, PairShareAnswer& out, std::string& error);

// The session as it goes in a path: lowercase hex of kPairNonceBytes bytes.
bool is_pair_session_text(const std::string& text);

// How long a code lives, and the tries it allows.
inline constexpr int64_t kPairCodeLifeMs = 120000;
inline constexpr int kPairTries = 3;

}  // namespace zelto
