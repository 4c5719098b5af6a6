// The settings, setup and key endpoints of the local page.
#pragma once

#include <cstddef>
#include <string>

#include "auth/logins.h"
#include "core/settings_store.h"
#include "discovery/discovery.h"
#include "http/response.h"
#include "http/server.h"
#include "json/json.h"

namespace zelto {

// A proposed transfer key: kKeyGroups groups of kKeyGroupLength characters
// from kKeyAlphabet joined by "-", drawn from the OS random source.
inline constexpr char kKeyAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t kKeyGroups = 5;
inline constexpr size_t kKeyGroupLength = 4;

std::string generate_key();

// POST /api/settings, /api/setup and /api/genkey. Owns nothing: changes the
// settings through the SettingsStore (a password change through Logins, so
// that every session made under the old one ends with it), opens the server
// and discovery to the network. Makes folders and derives keys with no lock
// held.
class SettingsEndpoints {
  public:
    // `bound_port` as for device_json (api/state.h).
    SettingsEndpoints(SettingsStore& settings, Logins& logins, HttpServer& server, Discovery& discovery,
                      const int& bound_port)
        : settings_(settings),
          logins_(logins),
          server_(server),
          discovery_(discovery),
          bound_port_(bound_port) {}
    SettingsEndpoints(const SettingsEndpoints&) = delete;
    SettingsEndpoints& operator=(const SettingsEndpoints&) = delete;

    HttpResponse handle_settings(const JsonValue& body);
    HttpResponse handle_setup(const JsonValue& body);
    HttpResponse handle_genkey(const JsonValue& body);

  private:
    SettingsStore& settings_;
    Logins& logins_;
    HttpServer& server_;
    Discovery& discovery_;
    const int& bound_port_;
};

}  // namespace zelto
