// zelto::Sender: the sending side of the node. Answers the page's
// /api/send and /api/peerpass, and runs each outgoing transfer as a send run
// (send/send_run.h) on a thread of the node's ThreadGroup.
//
// Owns no state of its own: an outgoing transfer lives in the TransferTable
// and is changed under its lock; tokens and passwords for other devices are
// the PeerCredentials'. The handlers take the table's lock only for short
// reads and writes, never across key derivation, file or network work.
#pragma once

#include <string>

#include "http/response.h"
#include "json/json.h"
#include "send/send_run.h"
#include "transfer/transfer.h"

namespace zelto {

class Sender {
  public:
    // `notify` is the node's notification callback, read when a send ends
    // (it may be empty); every reference must outlive the Sender.
    Sender(TransferTable& transfers, PeerTable& peers, PeerCredentials& credentials, SettingsStore& settings,
           ThreadGroup& threads, const NotifyFn& notify)
        : services_{transfers, peers, credentials, settings, threads, notify} {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // POST /api/send: checks the request, adds the outgoing transfer and
    // starts its run (send/send_request.cpp).
    HttpResponse handle_send(const JsonValue& body);
    // POST /api/peerpass: stores a protected device's password, logs in with
    // it and restarts the transfer that waited for it (send/peer_password.cpp).
    HttpResponse handle_peerpass(const JsonValue& body);
    // POST /api/checkpaths {"paths": [typed paths]}: for each, the full path
    // it names ("~" is the user's home) and whether it is there: {"path",
    // "ok", "dir"} or {"path", "ok": false, "error"}, in the same order.
    HttpResponse handle_checkpaths(const JsonValue& body);

    // Starts a send run of `transfer` (already in the table) on a thread of
    // the group; false (nothing started) once the node's stop has begun.
    bool start_run(TransferPtr transfer, std::string passphrase);

    // For the node's stop, after the ThreadGroup's stop was asked for: every
    // send run ends at its next step (its cancel flag is set, its stream
    // connection shut down, its pause woken) and withdraws nothing. Takes
    // the table's lock.
    void stop_runs();

  private:
    SendServices services_;
};

}  // namespace zelto
