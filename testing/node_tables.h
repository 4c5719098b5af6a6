// For the router's fuzzer only: the tables a Node's requests fill, so that
// every input starts from the same state.
#pragma once

#include "auth/logins.h"
#include "node/node.h"
#include "transfer/transfer_table.h"

namespace zelto::testing {

class NodeTables {
  public:
    static TransferTable& transfers(Node& node) { return node.transfers_; }
    static Logins& logins(Node& node) { return node.logins_; }
};

}  // namespace zelto::testing
