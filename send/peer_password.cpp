// POST /api/peerpass: the password the user entered for a protected device.
// It is kept only when a login with it succeeds; the transfer that waited
// for it ("auth") then runs again with the key sent along.
#include "auth/login.h"
#include "send/sender.h"

namespace zelto {

HttpResponse Sender::handle_peerpass(const JsonValue& body) {
    const std::string password = body.get("password").as_string();
    if (password.empty()) return json_error(400, "Enter the password");
    const std::string peer_id = body.get("peer").as_string();

    // Derived before the lock: the derivation is slow and needs no state.
    const std::string verifier = password_verifier(password);
    const std::optional<Peer> found = services_.peers.find(peer_id);
    if (!found) return json_error(404, "That device is no longer available");
    const Peer peer = *found;
    PeerCredentials& credentials = services_.credentials;
    const std::string previous = credentials.put_password(peer.id, verifier);
    credentials.forget_token(peer.id);

    std::string token, error;
    int status = 0;
    if (!credentials.login_to_peer(peer, token, error, status)) {
        credentials.put_password(peer.id, previous);
        if (status == 401) return json_error(401, "Wrong password for " + peer.name, "auth");
        return json_error(400, error, "auth");
    }

    const std::string retry = body.get("retry").as_string();
    std::string key = body.get("key").as_string();
    TransferTable& transfers = services_.transfers;
    TransferPtr restart;
    // A transfer to a paired device runs again with the pairing secret.
    std::string secret;
    const Settings settings = services_.settings.snapshot();
    if (const PairedDevice* paired = find_paired_device(settings.paired_devices, peer.id))
        secret = paired->secret;
    {
        MutexLock lock(transfers.mutex());
        TransferPtr transfer = transfers.find_locked(retry);
        if (transfer && !transfer->incoming && transfer->status == status::kAuth) {
            if (key.empty() && transfer->paired_key) key = secret;
            if (key.empty()) {
                set_status(*transfer, status::kFailed, "Send again with your encryption key");
            } else {
                set_status(*transfer, status::kScanning, "");
                restart = transfer;
            }
        }
    }
    if (restart && !start_run(restart, key)) {
        MutexLock lock(transfers.mutex());
        set_status(*restart, status::kFailed, "Zelto is shutting down");
    }
    return ok_response();
}

}  // namespace zelto
