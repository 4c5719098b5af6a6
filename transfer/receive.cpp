// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
HttpResponse Node::receive_stream(HttpRequest&, const std::string&, const LoginSession&) { return json_error(403, "Not allowed"); }
}  // namespace zelto
