// For tests only: a Sender with the parts of a node it works with, and a
// request from this computer's page for the nodes that answer a test.
#pragma once

#include <string>
#include <utility>

#include "http/request.h"
#include "send/sender.h"

namespace zelto::testing {

struct TestSender {
    explicit TestSender(Settings initial) : settings(std::move(initial)) {}
    // Ends every run as the node's stop does, and waits for it.
    ~TestSender() {
        threads.request_stop();
        sender.stop_runs();
        threads.join_all();
    }
    TestSender(const TestSender&) = delete;
    TestSender& operator=(const TestSender&) = delete;

    TransferPtr find(const std::string& id) {
        MutexLock lock(transfers.mutex());
        return transfers.find_locked(id);
    }
    // A copy of the transfer taken under the lock (empty when there is none).
    Transfer snapshot(const std::string& id) {
        MutexLock lock(transfers.mutex());
        const TransferPtr t = transfers.find_locked(id);
        return t ? *t : Transfer{};
    }
    size_t count() {
        MutexLock lock(transfers.mutex());
        return transfers.list_locked().size();
    }

    TransferTable transfers;
    PeerTable peers;
    SettingsStore settings;
    PeerCredentials credentials{settings};
    ThreadGroup threads;
    NotifyFn notify;
    Sender sender{transfers, peers, credentials, settings, threads, notify};
};

// POST `path` with `body` as this computer's page sends it.
inline HttpRequest page_post(const std::string& path, const std::string& body) {
    HttpRequest r;
    r.method = "POST";
    r.path = path;
    r.remote_addr = "127.0.0.1";
    r.headers["host"] = "127.0.0.1:1";
    r.headers["x-zelto"] = "1";
    r.same_user = true;
    r.body = body;
    return r;
}

}  // namespace zelto::testing
