#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ai/secret_box.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

// Where the master key lives when no keyring answers: `tidewell` in $XDG_CONFIG_HOME when it
// is set and absolute, else in ~/.config; nothing when there is no home. Kept apart from the
// data directory, so a copied data directory does not carry the key that opens its secrets.
std::optional<std::filesystem::path> master_key_dir(const EnvLookup& env);

inline constexpr const char* kMasterKeyFileName = "master.key";

// The key in `dir`/master.key; nothing when the file is missing or does not hold a key.
std::optional<MasterKey> read_master_key_file(const std::filesystem::path& dir);

// The key in `dir`/master.key, made first when there is none: the folder is created with mode
// 0700 and the file, mode 0600, appears whole or not at all, so two processes racing to make it
// agree on one key. Throws Error when the folder or file cannot be made, or when a file is there
// that holds no key (it is left alone: it may be the only key to older secrets).
MasterKey master_key_from_file(const std::filesystem::path& dir);

// The ids of the keyring master keys this user's program has sealed or opened a key with, kept
// beside the master key file (ids only: they open nothing). A key sealed under a key that is
// neither among them nor the file's was sealed somewhere else: by another user, or on another
// machine, and no keyring here will ever open it.
inline constexpr const char* kKeyringKeysFileName = "keyring-keys";
inline constexpr std::size_t kMostKeyringKeys = 32;

// The ids in `dir`/keyring-keys; none when there is no such file or it cannot be read.
std::vector<std::string> known_keyring_key_ids(const std::filesystem::path& dir);

// Adds `id` to `dir`/keyring-keys (the newest kMostKeyringKeys kept). A failure is logged: the
// record only tells a key sealed elsewhere from one that is locked.
void remember_keyring_key_id(const std::filesystem::path& dir, const std::string& id);

}  // namespace tw
