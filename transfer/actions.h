// zelto::TransferActions: the local user's actions on transfers: cancel
// one, clear the finished ones, open where a transfer's files are, and read
// a received text.
//
// State: none of its own. It works on the TransferTable and takes its lock
// (never across file work), and reads the save folder from the
// SettingsStore.
#pragma once

#include "core/settings_store.h"
#include "http/response.h"
#include "json/json.h"
#include "transfer/resume_records.h"
#include "transfer/transfer_table.h"

namespace zelto {

class TransferActions {
  public:
    // Every reference must outlive this object.
    TransferActions(TransferTable& transfers, SettingsStore& settings, ResumeRecords& resume)
        : transfers_(transfers), settings_(settings), resume_(resume) {}
    TransferActions(const TransferActions&) = delete;
    TransferActions& operator=(const TransferActions&) = delete;

    HttpResponse handle_cancel(const JsonValue& body);
    HttpResponse handle_clear(const JsonValue& body);
    HttpResponse handle_open(const JsonValue& body);
    // {"id"}: {"text"} of a received text once it arrived whole. Kept out of
    // the state snapshot, which the page polls every second.
    HttpResponse handle_text(const JsonValue& body);

  private:
    TransferTable& transfers_;
    SettingsStore& settings_;
    ResumeRecords& resume_;
};

}  // namespace zelto
