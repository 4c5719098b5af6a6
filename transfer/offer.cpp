// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
// Each offer call from a peer, including its status poll and cancel, is answered 403 whatever it
// carries.
HttpResponse Node::handle_offer(const JsonValue&, const HttpRequest&, const LoginSession&) { return json_error(403, "Not allowed"); }
HttpResponse Node::handle_offer_status(const std::string&, const LoginSession&) { return json_error(403, "Not allowed"); }
HttpResponse Node::handle_offer_cancel(const std::string&, const LoginSession&) { return json_error(403, "Not allowed"); }
// The local key check and answer report 404, as for a path the node does not route.
HttpResponse Node::handle_checkkey(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
HttpResponse Node::handle_respond(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
}  // namespace zelto
