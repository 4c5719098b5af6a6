// zelto::TransferActions: the local user's actions on transfers: cancel
// one, clear the finished ones, and open where a transfer's files are.
//
// State: none of its own. It works on the TransferTable and takes its lock
// (never across file work), and reads the save folder from the
// SettingsStore.
#pragma once

#include "core/settings_store.h"
#include "http/response.h"
#include "json/json.h"
#include "transfer/transfer_table.h"

namespace zelto {

class TransferActions {
public:
    // Both references must outlive this object.
    TransferActions(TransferTable& transfers, SettingsStore& settings) : transfers_(transfers), settings_(settings) {}
    TransferActions(const TransferActions&) = delete;
    TransferActions& operator=(const TransferActions&) = delete;

    HttpResponse handle_cancel(const JsonValue& body);
    HttpResponse handle_clear(const JsonValue& body);
    HttpResponse handle_open(const JsonValue& body);

private:
    TransferTable& transfers_;
    SettingsStore& settings_;
};

}  // namespace zelto
