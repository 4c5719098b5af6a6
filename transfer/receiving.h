// zelto::Receiving: the receiving side of transfers. It answers other
// devices' offers (their status, the held status polls and withdrawal), the
// local user's key check and answer, and the stream connections that bring
// the files (each run by a StreamReceiver, transfer/stream_receiver.h).
//
// State: none of its own. Offers from trusted devices go through its
// TrustedOffers (transfer/trusted_offers.h). It works on the TransferTable
// and takes its lock, never across file, key-derivation or network work; it
// reads the save folder from the SettingsStore, keeps what each attempt
// wrote in the ResumeRecords (transfer/resume_records.h), and learns of the
// node's stop from the ThreadGroup.
#pragma once

#include <string>
#include <vector>

#include "auth/login.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "http/request.h"
#include "http/response.h"
#include "json/json.h"
#include "transfer/resume_records.h"
#include "transfer/transfer_table.h"
#include "transfer/trusted_offers.h"

namespace zelto {

class Receiving {
  public:
    // Every reference must outlive this object. `notify` is read on each
    // call: assign it before the node starts.
    Receiving(TransferTable& transfers, SettingsStore& settings, ResumeRecords& resume, ThreadGroup& threads,
              const NotifyFn& notify)
        : transfers_(transfers),
          settings_(settings),
          resume_(resume),
          threads_(threads),
          notify_(notify),
          trusted_(transfers, settings, threads, notify,
                   [this](const TransferPtr& t, const std::string& folder, std::vector<uint8_t> key) {
                       return accept_into(t, folder, std::move(key));
                   }) {}
    Receiving(const Receiving&) = delete;
    Receiving& operator=(const Receiving&) = delete;

    // ---- from other devices ----
    // A logged-in device's request, by the segments of its path after
    // kApiPrefix: other devices reach only the offer exchange and the
    // stream, matched on method, segment count and segments exactly (403
    // otherwise).
    HttpResponse handle_peer(HttpRequest& request, const std::vector<std::string>& segments,
                             const JsonValue& body, const LoginSession& session);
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
    // /api/respond; with "trust" an accepted offer's device becomes trusted.
    HttpResponse handle_respond(const JsonValue& body);

    // Wakes the worker that tries trusted devices' offers and refuses
    // further tries; the node's stop then joins it.
    void stop_auto_accepts() { trusted_.stop(); }

  private:
    // The answer itself, without the trust.
    HttpResponse answer_offer(const JsonValue& body);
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
    TrustedOffers trusted_;  // after the references it uses
};

}  // namespace zelto
