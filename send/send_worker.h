// Decisions of the send worker that depend on nothing but their inputs.
#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"
#include "transfer/transfer.h"

namespace zelto {

inline constexpr int kOfferTimeoutMs = 8000;
inline constexpr int kMaxOfferCalls = 2;
inline constexpr int kPollPauseSteps = 8;
inline constexpr int kPollTimeoutMs = 4000;
inline constexpr int kMaxFailedPolls = 40;
inline constexpr int kCancelOfferTimeoutMs = 3000;
inline constexpr int kRetryPauseSteps = 30;
inline constexpr int kPauseStepMs = 100;
inline constexpr int64_t kMaxMinutesWithoutProgress = 10;
inline constexpr int64_t kMaxTimeWithoutProgressMs = kMaxMinutesWithoutProgress * 60000;

// The offer body: "from", "roots", "bytes", "files", "dirs", "enc", in this
// order. Reads the transfer's roots, totals and key parameters.
JsonValue build_offer(const Transfer& transfer, const std::string& device_name, const std::string& os_word);

// What the receiver's answer to the offer means for the transfer.
struct OfferAnswer {
    bool accepted = false;  // go on and stream
    TransferStatus status = TransferStatus::Failed;  // otherwise: the status to set
    std::string error;      // and its text
};
OfferAnswer read_offer_answer(const JsonValue& answer, const std::string& peer_name);

// True when retries must stop: no progress for longer than the limit.
bool progress_stalled(int64_t now_ms, int64_t last_progress_ms);

}  // namespace zelto
