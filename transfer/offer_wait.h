// The waiting poll of an offer's status: a sender asks the receiver to hold
// GET /api/offer/<id>?wait=<ms> until the offer is answered or the time is
// up, so that it learns of the answer at once instead of at its next poll.
// A receiver that holds a poll says so with the header X-Zelto-Wait (the
// milliseconds it was ready to wait). A receiver without it answers at once
// and without the header; the sender then pauses between polls as before.
#pragma once

#include <string>

#include "http/peer_protocol.h"

namespace zelto {

// The query parameter and the answer header are kOfferWaitParam and
// kOfferWaitHeader (http/peer_protocol.h).

// The longest a receiver holds one poll, and what a sender asks for.
inline constexpr int kMaxOfferWaitMs = 5000;
// Polls a receiver holds at once; further ones are answered at once (and
// without the header), so held polls never take up more than a small part
// of the connections a node serves.
inline constexpr int kMaxHeldOfferPolls = 16;

// Set to 1, a node neither asks for nor grants the wait, as nodes without
// it do (tests).
inline constexpr char kNoWaitPollEnvName[] = "ZELTO_TEST_NO_WAIT_POLL";

// Whether this process uses the waiting poll; read once per process.
bool waiting_poll_enabled();

// The wait a "wait" parameter asks for: its decimal value capped at
// kMaxOfferWaitMs; 0 for an empty, malformed or zero value.
int offer_wait_ms(const std::string& param);

}  // namespace zelto
