// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
bool is_final(std::string_view) { return false; }
void set_status(Transfer&, const std::string&, const std::string&) {}
bool Node::has_active_transfers() { return false; }
TransferPtr Node::find_transfer_locked(const std::string&) const { return nullptr; }
void Node::add_transfer_locked(TransferPtr) {}
void Node::remove_finished_locked() {}
void Node::trim_finished_locked(size_t) {}
}  // namespace zelto
