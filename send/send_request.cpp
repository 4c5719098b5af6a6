// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
HttpResponse Node::handle_send(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
}  // namespace zelto
