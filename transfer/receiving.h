// zelto::Receiving: the receiving side of transfers. It answers other
// devices' offers (their status, the held status polls and withdrawal), the
// local user's key check and answer, and the stream connections that bring
// the files (each run by a StreamReceiver, transfer/stream_receiver.h).
//
// State: none of its own. It works on the TransferTable and takes its lock,
// never across file, key-derivation or network work; it reads the save
// folder from the SettingsStore, keeps what each attempt wrote in the
// ResumeRecords (transfer/resume_records.h), and learns of the node's stop from the
// ThreadGroup.
#pragma once

#include <functional>
#include <string>

#include "auth/login.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "http/request.h"
#include "http/response.h"
#include "json/json.h"
#include "transfer/resume_records.h"
#include "transfer/transfer_table.h"

namespace zelto {

// Shows the user a desktop notification (the shell's callback; may be empty).
using NotifyFn = std::function<void(const std::string& title, const std::string& text)>;

class Receiving {
public:
    // Every reference must outlive this object. `notify` is read on each
    // call: assign it before the node starts.
    Receiving(TransferTable& transfers, SettingsStore& settings, ResumeRecords& resume,
              const ThreadGroup& threads, const NotifyFn& notify)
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

private:
    TransferTable& transfers_;
    SettingsStore& settings_;
    ResumeRecords& resume_;
    const ThreadGroup& threads_;
    const NotifyFn& notify_;
};

}  // namespace zelto
