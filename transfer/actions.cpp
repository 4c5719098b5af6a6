// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
HttpResponse Node::handle_cancel(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
HttpResponse Node::handle_clear(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
HttpResponse Node::handle_open(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
}  // namespace zelto
