// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
HttpResponse Node::handle_peerpass(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
}  // namespace zelto
