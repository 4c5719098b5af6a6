// zelto::Receiving: the receiving side of transfers. It answers other
// devices' offers (their status, the held status polls and withdrawal), the
// local user's key check and answer, and the stream connections that bring
// the files (each run by a StreamReceiver, transfer/stream_receiver.h).
//
// State: the queue of trusted devices' offers waiting for their key check
// (AutoAcceptQueue, its own lock); otherwise none of its own. It works on
// the TransferTable and takes its lock, never across file, key-derivation
// or network work; it reads the save folder and the trusted devices from
// the SettingsStore, keeps what each attempt wrote in the ResumeRecords
// (transfer/resume_records.h), and starts its worker on, and learns of the
// node's stop from, the ThreadGroup.
#pragma once

#include <functional>
#include <string>

#include "auth/login.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "http/request.h"
#include "http/response.h"
#include "json/json.h"
#include "core/trusted_devices.h"
#include "transfer/auto_accept.h"
#include "transfer/resume_records.h"
#include "transfer/transfer_table.h"

namespace zelto {

// Shows the user a desktop notification (the shell's callback; may be empty).
using NotifyFn = std::function<void(const std::string& title, const std::string& text)>;

class Receiving {
public:
    // Every reference must outlive this object. `notify` is read on each
    // call: assign it before the node starts.
    Receiving(TransferTable& transfers, SettingsStore& settings, ResumeRecords& resume, ThreadGroup& threads,
              const NotifyFn& notify)
        : transfers_(transfers), settings_(settings), resume_(resume), threads_(threads), notify_(notify) {}
    Receiving(const Receiving&) = delete;
    Receiving& operator=(const Receiving&) = delete;

    // ---- from other devices ----
    HttpResponse handle_offer(const JsonValue& body, const HttpRequest& request, const LoginSession& session);
    // With a "wait" parameter the answer may be held until the offer leaves
    // "pending" (transfer/offer_wait.h).
    HttpResponse handle_offer_status(const std::string& id, const std::string& wait_param,
                                     const LoginSession& session);
    HttpResponse handle_offer_cancel(const std::string& id, const LoginSession& session);
    // Owns the connection: writes its own answers and marks the result handled.
    HttpResponse receive_stream(HttpRequest& request, const std::string& id, const LoginSession& session);

    // ---- from this computer's page ----
    HttpResponse handle_checkkey(const JsonValue& body);
    HttpResponse handle_respond(const JsonValue& body);
    // /api/respond; with "trust" an accepted offer's device becomes trusted
    // (transfer/auto_accept.cpp).
    HttpResponse handle_respond_trusting(const JsonValue& body);
    // /api/untrust: the device's offers are asked about again.
    HttpResponse handle_untrust(const JsonValue& body);

    // Wakes the worker that tries trusted devices' offers and refuses
    // further tries; the node's stop then joins it.
    void stop_auto_accepts() { auto_accepts_.stop(); }

private:
    // ---- trusted devices (transfer/auto_accept.cpp) ----
    // Before an offer is shared: marks it to be tried with the key saved for
    // its device; false when it is not to be tried.
    bool begin_auto_accept(Transfer& offer);
    // Once it is in the table: queues the try. The user hears of the offer
    // when the try is over.
    void queue_auto_accept(const TransferPtr& offer);
    void auto_accept_loop();
    // False when the saved key failed.
    bool try_auto_accept(const TransferPtr& offer);
    // The offer is the user's to answer: notifies as for any offer.
    void leave_offer_for_user(const TransferPtr& offer);
    bool trust_offer_device(const TrustedDevice& device, std::string& problem);

    // Accepts pending transfer `t` into `folder` with its checked key: it
    // continues an earlier attempt there when a resume record fits, and
    // takes free names otherwise. False (the key wiped, nothing changed)
    // when the offer is no longer pending.
    bool accept_into(const TransferPtr& t, const std::string& folder, std::vector<uint8_t> key);

    TransferTable& transfers_;
    SettingsStore& settings_;
    ResumeRecords& resume_;
    ThreadGroup& threads_;
    const NotifyFn& notify_;
    AutoAcceptQueue auto_accepts_;  // its own lock, a leaf
};

}  // namespace zelto
