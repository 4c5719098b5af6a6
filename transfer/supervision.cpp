// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
void Node::supervise_loop() {}
bool Node::supervise_round(int64_t, int64_t) { return false; }
}  // namespace zelto
