// zelto::TrustedOffers: offers from trusted devices (core/trusted_devices.h)
// are tried with the key saved for the device before the user is asked, and
// accepted into the saved folder when the key check passes; otherwise they
// are left for the user as any other offer. It also saves a device as
// trusted when the user accepted its offer with "trust".
//
// The key derivation is slow on purpose, and any device can claim a trusted
// device's id, so the tries are kept off the request threads and bounded
// (AutoAcceptQueue, transfer/auto_accept_queue.h): one worker takes the
// offers in turn, a device whose saved key failed is not tried again for a
// while, and after any failure the worker rests before the next try.
//
// State: the AutoAcceptQueue (its own lock, a leaf). It works on the
// TransferTable and takes its lock, never across file, key-derivation or
// network work; it reads and saves the trusted devices in the SettingsStore,
// and starts its worker on the ThreadGroup, whose stop joins it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/notify.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "core/trusted_devices.h"
#include "http/response.h"
#include "json/json.h"
#include "transfer/auto_accept_queue.h"
#include "transfer/transfer_table.h"

namespace zelto {

// How long the worker rests after any failed try.
inline constexpr int64_t kTrustFailurePauseMs = 3000;

class TrustedOffers {
  public:
    // Accepts pending transfer `t` into `folder` with its checked key, as the
    // user's answer does; false (the key wiped) when it is no longer pending.
    using AcceptFn =
        std::function<bool(const TransferPtr& t, const std::string& folder, std::vector<uint8_t> key)>;

    // Every reference must outlive this object. `notify` is read on each
    // call: assign it before the node starts.
    TrustedOffers(TransferTable& transfers, SettingsStore& settings, ThreadGroup& threads,
                  const NotifyFn& notify, AcceptFn accept)
        : transfers_(transfers),
          settings_(settings),
          threads_(threads),
          notify_(notify),
          accept_(std::move(accept)) {}
    TrustedOffers(const TrustedOffers&) = delete;
    TrustedOffers& operator=(const TrustedOffers&) = delete;

    // Before an offer is shared: marks it to be tried with the key saved for
    // its device; false when it is not to be tried.
    bool begin(Transfer& offer);
    // Once it is in the table: queues the try. The user hears of the offer
    // when the try is over.
    void queue(const TransferPtr& offer);

    // After the user accepted offer body["id"] with body["trust"] (the key
    // passed its check and the folder exists): saves its device with the
    // key and folder. The answer tells whether it was saved.
    HttpResponse trust_accepted(const JsonValue& body);

    // Wakes the worker and refuses further tries; the node's stop then joins it.
    void stop() { queue_.stop(); }

  private:
    void worker_loop();
    // False when the saved key failed.
    bool try_offer(const TransferPtr& offer);
    // The offer is the user's to answer: notifies as for any offer.
    void leave_for_user(const TransferPtr& offer);
    bool save_trusted(const TrustedDevice& device, std::string& problem);

    TransferTable& transfers_;
    SettingsStore& settings_;
    ThreadGroup& threads_;
    const NotifyFn& notify_;
    const AcceptFn accept_;
    AutoAcceptQueue queue_;  // its own lock, a leaf
};

}  // namespace zelto
