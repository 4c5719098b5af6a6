// What one device may make this node hold through offers: the items of one
// offer, the offers that wait for the local user's answer, and how long they
// wait. Each offer
// carries up to kMaxOfferRoots names of up to kRootNameLimit bytes, kept
// until the user answers or the offer expires, so the waiting offers are
// bounded per device and in all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto {

// Most roots one offer may carry.
inline constexpr size_t kMaxOfferRoots = 1000;
// Longest root name an offer may carry, in bytes.
inline constexpr size_t kRootNameLimit = 255;

// Offers waiting for an answer from one device: counted by its device id
// and, so that a device cannot get round it by logging in under new ids, by
// its address.
inline constexpr size_t kMaxPendingOffersPerPeer = 16;
// Offers waiting for an answer from all devices together.
inline constexpr size_t kMaxPendingOffers = 64;

// How long an incoming offer waits for the local user's answer before
// supervision expires it (before the test time scale). The page measures
// the countdown it shows against this, as the state snapshot gives it.
inline constexpr int64_t kOfferLifetimeMs = 600000;

}  // namespace zelto
