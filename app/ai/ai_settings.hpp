#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/ai/key_protector.hpp"

namespace tw {

// The public OpenAI API's version-1 base address.
inline constexpr const char* kDefaultApiBase = "https://api.openai.com/v1";

// The chat service the AI assistant talks to. Values are kept exactly as the user typed them;
// the request trims what it needs.
struct AiSettings {
  std::string api_base;
  std::string api_key;
  std::string model;
  std::string api_protocol;

  friend bool operator==(const AiSettings&, const AiSettings&) = default;
};

AiSettings default_ai_settings();

// The settings file as it stands, with where its key stands.
struct StoredAiSettings {
  // The key in the clear when it can be had. A key that is stored but cannot be read now (its
  // keyring is locked) is its stored text as it stands, which saved back keeps the key as it
  // is; a key that can never be read again (another user's file) is empty.
  AiSettings settings;
  KeyStatus key_status = KeyStatus::none;
};

// The data directory's `ai_settings.toml`, read afresh. Never fails but when the keyring call
// is stopped: a missing, unreadable, non-UTF-8 or unparsable file, or one whose known key holds
// something other than a string, gives the defaults. With `may_ask`, a locked keyring may be
// asked to unlock (a prompt): the key is needed.
StoredAiSettings read_ai_settings(const std::filesystem::path& data_dir,
                                  const KeyProtector& protector, bool may_ask);

// The settings as read_ai_settings gives them, never asking the user. Throws Error only when
// the keyring call is stopped.
AiSettings load_ai_settings(const std::filesystem::path& data_dir, const KeyProtector& protector);

// Writes the four settings, the key protected, as a private file (mode 0600) that replaces the
// old one by a rename. A key already in its sealed form (a stored key that could not be read,
// handed back) is written as it is, without asking the keyring. Throws Error ("Failed to create
// data directory: {}", "Failed to write {}", "Failed to finalize {}", each with its cause).
void save_ai_settings(const std::filesystem::path& data_dir, const AiSettings& settings,
                      const KeyProtector& protector);

// The file's four lines for `settings`, the key given as it is to be stored.
std::string ai_settings_toml(const AiSettings& settings, std::string_view stored_key);

// The settings as the pages read them: the four keys in order, the key in the clear.
nlohmann::ordered_json ai_settings_to_json(const AiSettings& settings);

// The settings a page sent: an object whose missing keys take the defaults (other keys are
// ignored), or an array of at most four strings in field order. Throws Error with the reason
// otherwise.
AiSettings ai_settings_from_json(const nlohmann::json& value);

}  // namespace tw
