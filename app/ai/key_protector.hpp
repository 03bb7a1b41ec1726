#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/store/data_dir.hpp"

namespace tw {

// Protects the AI key at rest for the current user. The key is sealed under a master key kept
// in the user's keyring; where no keyring answers (a headless session), the master key lives in
// a private file outside the data directory.
class KeyProtector {
 public:
  // `master_key_dir` is the folder of the fallback file; nothing means there is none. A stop
  // requested through `stop` ends a keyring call that waits (on a prompt, say).
  KeyProtector(std::optional<std::filesystem::path> master_key_dir, bool use_keyring,
               std::stop_token stop = {});

  // As the desktop runs it: the keyring, and the fallback folder the environment names.
  static KeyProtector for_user(const EnvLookup& env = process_env, std::stop_token stop = {});

  // The text stored for `key`: empty for an empty key, otherwise sealed. Throws Error when no
  // master key can be had, or the keyring call was stopped.
  std::string protect(std::string_view key) const;

  // The key a stored text stands for: a readable key written before protection is returned as
  // it is; a sealed one that no master key at hand opens (another user's or machine's file)
  // gives the empty key. Never throws.
  std::string unprotect(std::string_view stored) const;

 private:
  std::optional<std::filesystem::path> master_key_dir_;
  bool use_keyring_;
  std::stop_token stop_;
};

}  // namespace tw
