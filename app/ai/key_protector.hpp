#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/ai/secret_keyring.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

// Where a stored key stands now.
enum class KeyStatus {
  none,      // no key is stored
  readable,  // a key written in the clear before protection; sealed at the next save
  keyring,   // sealed under the master key in the user's keyring, which opened it
  file,      // sealed under the master key in the private file, which opened it
  locked,    // sealed, but the keyring that may hold its master key is locked or does not answer
  lost,      // sealed under a master key that is nowhere to be had: another user's or machine's
};

// The key a stored text stands for.
struct OpenedKey {
  KeyStatus status = KeyStatus::none;
  std::string key;  // in the clear, when it could be had; empty otherwise
};

// Protects the AI key at rest for the current user. The key is sealed under a master key kept
// in the user's keyring; where no keyring answers (a headless session), or the user turned the
// keyring's prompt down, the master key lives in a private file outside the data directory.
class KeyProtector {
 public:
  // `master_key_dir` is the folder of the fallback file; nothing means there is none.
  // `keyring` null means there is no keyring to ask. A stop requested through `stop` ends a
  // keyring call that waits (on a prompt, say).
  KeyProtector(std::optional<std::filesystem::path> master_key_dir, Keyring* keyring,
               std::stop_token stop = {});

  // As the desktop runs it: the session's keyring, and the fallback folder the environment
  // names.
  static KeyProtector for_user(const EnvLookup& env = process_env, std::stop_token stop = {});

  // The text stored for `key`: empty for an empty key, otherwise sealed. The keyring's master
  // key is used when there is one, unlocked first if need be (a prompt); one is made only when
  // the keyring holds none, never in place of one that is locked. Throws Error when no master
  // key can be had, or the keyring call was stopped.
  std::string protect(std::string_view key) const;

  // What `stored` stands for. With `may_ask`, a locked keyring is asked to unlock (a prompt),
  // unless a prompt was turned down in this session. Throws Error only when the keyring call
  // was stopped.
  OpenedKey open(std::string_view stored, bool may_ask) const;

  // The private file's folder, when there is one.
  const std::optional<std::filesystem::path>& master_key_dir() const { return master_key_dir_; }

 private:
  std::optional<std::filesystem::path> master_key_dir_;
  Keyring* keyring_;
  std::stop_token stop_;
};

}  // namespace tw
