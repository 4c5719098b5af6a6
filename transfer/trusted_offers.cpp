/*
 * Tries offers from trusted devices with their saved key before the user is asked. begin() marks a
 * pending offer as Checking when trusted devices are enabled, the device is listed and it is not
 * held back. queue() starts the single worker on the first offer and hands offers to the
 * AutoAcceptQueue. The worker runs try_offer in turn and rests after any key mismatch. Each try
 * either accepts through accept_ or falls back to leave_for_user. trust_accepted and save_trusted
 * write a device into the settings, and they roll the change back when the settings file cannot be
 * saved.
 */
#include "transfer/trusted_offers.h"

#include <array>
#include <optional>
#include <set>

#include "base/wipe.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/time_scale.h"
#include "crypto/transfer_key.h"
#include "platform/platform.h"
#include "transfer/receive_paths.h"

namespace zelto {
namespace {

constexpr char kTrustListFull[] =
    "Not saved as trusted: the list is full. Remove a device in Settings first.";
constexpr char kTrustNotStorable[] = "Not saved as trusted: that key or folder can't be kept.";
constexpr char kTrustSaveFailed[] = "Not saved as trusted: can't save the settings: ";

// One root shows its own name; more roots show a count, such as "3 items".
std::string offer_summary(const Transfer& t) {
    if (t.roots.size() == 1) return t.roots.front().name;
    return std::to_string(t.roots.size()) + " items";
}

}  // namespace

bool TrustedOffers::begin(Transfer& offer) {
    if (!trusted_devices_enabled() || threads_.stopping()) return false;
    if (find_trusted_device(settings_.snapshot().trusted_devices, offer.peer_id) == nullptr) return false;
    if (queue_.held_back(offer.peer_id, platform::monotonic_ms())) return false;
    offer.in.auto_accept = AutoAccept::Checking;
    return true;
}

void TrustedOffers::queue(const TransferPtr& offer) {
    // The worker starts with the first offer of a trusted device and lives
    // until stop(), which joins it.
    if (queue_.claim_worker() && !threads_.start([this] { worker_loop(); })) queue_.stop();
    if (!queue_.push(offer)) leave_for_user(offer);
}

void TrustedOffers::worker_loop() {
    while (TransferPtr offer = queue_.next()) {
        // Only a key mismatch makes try_offer return false and triggers the rest. The loop ends
        // when next() yields no offer or rest returns false.
        if (!try_offer(offer) && !queue_.rest(scaled_ms(kTrustFailurePauseMs))) return;
    }
}

void TrustedOffers::leave_for_user(const TransferPtr& offer) {
    bool waiting = false;
    {
        MutexLock lock(transfers_.mutex());
        // Only the Checking mark is cleared, so an offer already marked Accepted keeps that mark.
        if (offer->in.auto_accept == AutoAccept::Checking) offer->in.auto_accept = AutoAccept::None;
        // The notification is sent only while the offer still waits for an answer, not after it
        // was answered or withdrawn.
        waiting = offer->status == status::kPending;
    }
    if (waiting && notify_) {
        notify_(offer->peer_name + " wants to send you files",
                offer_summary(*offer) + " - " + format_size(offer->total_bytes));
    }
}

bool TrustedOffers::try_offer(const TransferPtr& offer) {
    // peer_id, peer_name, the roots and the key parameters never change once
    // the offer is in the table.
    const std::string& name = offer->peer_name;
    // The device is copied out of a settings snapshot, so the key check below runs with no lock
    // held. The copied key is wiped once it has been used.
    TrustedDevice device;
    {
        const Settings settings = settings_.snapshot();
        const TrustedDevice* found = find_trusted_device(settings.trusted_devices, offer->peer_id);
        if (found != nullptr) device = *found;
    }
    if (device.id.empty() || queue_.held_back(device.id, platform::monotonic_ms())) {
        leave_for_user(offer);  // removed, or a failure of an earlier offer from it
        return true;
    }
    {
        MutexLock lock(transfers_.mutex());
        // An offer answered, withdrawn or expired in the meantime is dropped quietly. Returning
        // true means this case does not cause a rest.
        if (offer->status != status::kPending) {
            offer->in.auto_accept = AutoAccept::None;
            return true;
        }
    }

    // A folder that went away is not made again behind the user's back.
    const std::string folder = device.folder;
    platform::FileError why;
    // An unwritable folder leaves the offer to the user, but it is not a key failure, so there is
    // no hold-back and no rest.
    if (!platform::folder_writable(long_path(folder), &why)) {
        log_line("Not accepting automatically from " + name + ": can't write to " + folder + " (" +
                 why.reason + "). The request waits for an answer.");
        leave_for_user(offer);
        return true;
    }

    std::array<uint8_t, 32> derived{};
    const bool match = check_transfer_key(device.key, offer->salt, offer->iterations, offer->check, derived);
    secure_wipe(device.key.data(), device.key.size());
    if (!match) {
        secure_wipe(derived.data(), derived.size());
        // The device is held back after a mismatch, so its next offers are left to the user
        // without another slow derivation until the hold ends.
        queue_.hold_back(device.id, platform::monotonic_ms());
        log_line("The key saved for " + name + " doesn't match this request. It waits for an answer.");
        leave_for_user(offer);
        return false;
    }

    // As /api/respond accepts, continuing an earlier attempt when one fits.
    const bool accepted = accept_(offer, folder, std::vector<uint8_t>(derived.begin(), derived.end()));
    secure_wipe(derived.data(), derived.size());
    {
        MutexLock lock(transfers_.mutex());
        offer->in.auto_accept = accepted ? AutoAccept::Accepted : AutoAccept::None;
    }
    if (accepted) {
        log_line("Accepted transfer from " + name + " into " + folder + " (trusted device, saved key)");
        if (notify_) {
            notify_("Accepted automatically from " + name,
                    offer_summary(*offer) + " - " + format_size(offer->total_bytes) + ", into " + folder);
        }
    }
    return true;
}

HttpResponse TrustedOffers::trust_accepted(const JsonValue& body) {
    // The answer succeeded, so the key passed the check and the folder exists.
    TrustedDevice device;
    {
        MutexLock lock(transfers_.mutex());
        TransferPtr t = transfers_.find_locked(body.get("id").as_string());
        // When no transfer has the given id, `device` stays default-constructed and is passed to
        // save_trusted as it is.
        if (t) device = {t->peer_id, t->peer_name, body.get("key").as_string(), long_path(t->in.save_dir)};
    }
    std::string problem;
    if (!save_trusted(device, problem)) {
        log_line("Couldn't save " + device.name + " as a trusted device: " + problem);
    }
    secure_wipe(device.key.data(), device.key.size());
    JsonValue answer = JsonValue::object();
    answer["ok"] = true;
    // "trusted" is true only when save_trusted left `problem` empty.
    answer["trusted"] = problem.empty();
    if (!problem.empty()) answer["trustError"] = problem;
    return json_response(answer, 200);
}

bool TrustedOffers::save_trusted(const TrustedDevice& device, std::string& problem) {
    if (!trusted_device_storable(device)) {
        problem = kTrustNotStorable;
        return false;
    }
    std::optional<TrustedDevice> before;
    bool kept = false;
    settings_.update([&](Settings& s) {
        // Any earlier entry for the device is copied so it can be restored if the save fails.
        if (const TrustedDevice* old = find_trusted_device(s.trusted_devices, device.id)) before = *old;
        kept = trust_device(s.trusted_devices, device);
    });
    if (!kept) {
        problem = kTrustListFull;
        return false;
    }
    platform::FileError why;
    // On a failed save the in-memory change is undone, either by restoring the earlier entry or by
    // removing the new one, and the settings are saved again.
    if (!settings_.save(&why)) {
        // Trusted only for this run would surprise the user after a restart.
        settings_.update([&](Settings& s) {
            if (before) {
                trust_device(s.trusted_devices, *before);
            } else {
                untrust_device(s.trusted_devices, device.id);
            }
        });
        settings_.save();
        if (before) secure_wipe(before->key.data(), before->key.size());
        problem = kTrustSaveFailed + why.reason;
        return false;
    }
    if (before) secure_wipe(before->key.data(), before->key.size());
    // Clears any hold-back for the device, so its next offer is tried with the new key at once.
    queue_.forgive(device.id);
    log_line("Trusting " + device.name + ": its transfers with the same key go into " + device.folder +
             " without asking");
    return true;
}

}  // namespace zelto
