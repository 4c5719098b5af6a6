// Logins: who may call this node from other devices. The open challenge and
// login endpoints, the sessions they make, the challenges handed out, the
// failed-login records, and the session check every other peer request
// passes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "auth/login.h"
#include "base/thread_annotations.h"
#include "core/settings_store.h"
#include "http/request.h"
#include "http/response.h"
#include "json/json.h"

namespace zelto {

// Owns: sessions, challenges and failure records, all guarded by mutex_.
// Reads the password verifier and the device name from the SettingsStore,
// whose lock it takes inside its own (never the other way round).
class Logins {
  public:
    explicit Logins(SettingsStore& settings) : settings_(settings) {}
    Logins(const Logins&) = delete;
    Logins& operator=(const Logins&) = delete;

    // GET /api/challenge and POST /api/login, open to any caller.
    HttpResponse handle_challenge() EXCLUDES(mutex_);
    HttpResponse handle_login(const JsonValue& body, const HttpRequest& request) EXCLUDES(mutex_);

    // The session behind `token`, marked used now from `ip`; nothing for a
    // token no session has.
    std::optional<LoginSession> use_session(const std::string& token, const std::string& ip) EXCLUDES(mutex_);

    // Runs `change` (which sets a new password in the settings) and ends
    // every session in one step, so that no login made with the old password
    // survives the change.
    void change_password(const std::function<void()>& change) EXCLUDES(mutex_);

    // Supervision: drops used-up challenges, old failure records and idle
    // sessions, at monotonic `now_ms`.
    void sweep(int64_t now_ms) EXCLUDES(mutex_);

    // Copies and direct changes, for inspection and set-up (tests).
    std::map<std::string, LoginSession> sessions() const EXCLUDES(mutex_);
    std::map<std::string, int64_t> challenges() const EXCLUDES(mutex_);      // -> expiry (mono ms)
    std::map<std::string, LoginFailures> failures() const EXCLUDES(mutex_);  // by address
    void put_session(const LoginSession& session) EXCLUDES(mutex_);
    void put_challenge(const std::string& challenge, int64_t expiry_ms) EXCLUDES(mutex_);
    void put_failures(const std::string& address, const LoginFailures& record) EXCLUDES(mutex_);
    void clear_sessions() EXCLUDES(mutex_);
    void clear() EXCLUDES(mutex_);  // everything

  private:
    SettingsStore& settings_;
    mutable Mutex mutex_;
    std::map<std::string, LoginSession> sessions_ GUARDED_BY(mutex_);   // token -> session
    std::map<std::string, int64_t> challenges_ GUARDED_BY(mutex_);      // challenge -> expiry (mono ms)
    std::map<std::string, LoginFailures> failures_ GUARDED_BY(mutex_);  // remote address -> record
};

}  // namespace zelto
