#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tw {

// The user's keyring, reached through the Secret Service (libsecret), holding one secret text
// for this application. Calls block until the service answers, which may wait for the user to
// answer a prompt; so they never run on the main thread, and a stop requested through `stop`
// ends a call at once (dismissing its prompt) with tw::Error.
struct KeyringLookup {
  bool answered = false;             // false: no Secret Service answered
  std::optional<std::string> value;  // the stored text, when there is one
};

KeyringLookup keyring_lookup_master_key(std::stop_token stop = {});

// Stores `value` under this application's attribute; false when no Secret Service took it.
bool keyring_store_master_key(std::string_view value, std::stop_token stop = {});

}  // namespace tw
