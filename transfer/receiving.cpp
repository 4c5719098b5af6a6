// The stream connections of incoming transfers.
#include "transfer/receiving.h"

#include <optional>

#include "transfer/stream_receiver.h"

namespace zelto {

HttpResponse Receiving::receive_stream(HttpRequest& request, const std::string& id, const LoginSession& session) {
    HttpResponse handled;
    handled.handled = true;
    StreamReceiver receiver(transfers_, resume_, request);
    const std::optional<std::string> received = receiver.run(id, session);
    if (received && notify_) notify_("Transfer complete", "Received " + *received);
    return handled;
}

}  // namespace zelto
