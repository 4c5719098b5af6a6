/*
 * Starts send runs on the node's thread group and ends all outgoing ones when the node stops.
 */
#include "send/sender.h"

#include <utility>

#include "platform/platform.h"

namespace zelto {

bool Sender::start_run(TransferPtr transfer, std::string passphrase) {
    return services_.threads.start_run(
        [services = services_, transfer = std::move(transfer), passphrase = std::move(passphrase)]() mutable {
            // The run is a temporary, so its destructor wipes its secrets as soon as run() returns
            // on that thread.
            SendRun(services, std::move(transfer), std::move(passphrase)).run();
        });
}

void Sender::stop_runs() {
    MutexLock lock(services_.transfers.mutex());
    for (const TransferPtr& t : services_.transfers.list_locked()) {
        if (t->incoming) continue;
        t->cancel_flag->store(true);
        // Shutting the socket down ends a stream blocked in send or receive; the wake below ends
        // any pause.
        platform::socket_shutdown(t->out.stream_socket);
    }
    services_.transfers.cancel_changed_locked();
}

}  // namespace zelto
