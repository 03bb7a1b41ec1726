#include "app/ai/key_protector.hpp"

#include <sodium.h>

#include <exception>
#include <utility>
#include <vector>

#include "app/ai/master_key_file.hpp"
#include "app/ai/secret_box.hpp"
#include "app/ai/secret_keyring.hpp"
#include "base/error.hpp"

namespace tw {

namespace {

std::optional<MasterKey> key_from_keyring(const KeyringLookup& found) {
  if (!found.value) return std::nullopt;
  return MasterKey::from_text(*found.value);
}

// The keyring's master key, made and stored when the keyring answers but holds none; nothing
// when no keyring answers.
std::optional<MasterKey> keyring_master_key(const std::stop_token& stop) {
  KeyringLookup found = keyring_lookup_master_key(stop);
  if (!found.answered) return std::nullopt;
  if (auto key = key_from_keyring(found)) return key;
  if (found.value) throw Error("Failed to read the master key: the keyring holds a damaged entry");
  MasterKey fresh = MasterKey::random();
  std::string text = fresh.to_text();
  const bool stored = keyring_store_master_key(text, stop);
  sodium_memzero(text.data(), text.size());
  if (!stored) return std::nullopt;
  // Another process may have stored its own key at the same moment; the keyring keeps one,
  // and that one is the key everybody uses from now on.
  if (auto kept = key_from_keyring(keyring_lookup_master_key(stop))) return kept;
  return fresh;
}

}  // namespace

KeyProtector::KeyProtector(std::optional<std::filesystem::path> master_key_dir, bool use_keyring,
                           std::stop_token stop)
    : master_key_dir_(std::move(master_key_dir)),
      use_keyring_(use_keyring),
      stop_(std::move(stop)) {}

KeyProtector KeyProtector::for_user(const EnvLookup& env, std::stop_token stop) {
  return KeyProtector(master_key_dir(env), true, std::move(stop));
}

std::string KeyProtector::protect(std::string_view key) const {
  if (key.empty()) return {};
  return with_context("Failed to protect the API key", [&] {
    if (use_keyring_)
      if (auto master = keyring_master_key(stop_)) return seal_secret(key, *master);
    if (!master_key_dir_) throw Error("no keyring answered and there is no home folder");
    return seal_secret(key, master_key_from_file(*master_key_dir_));
  });
}

std::string KeyProtector::unprotect(std::string_view stored) const {
  if (!is_sealed(stored)) return std::string(stored);
  std::vector<MasterKey> candidates;
  try {
    if (use_keyring_)
      if (auto key = key_from_keyring(keyring_lookup_master_key(stop_))) candidates.push_back(*key);
    if (master_key_dir_)
      if (auto key = read_master_key_file(*master_key_dir_)) candidates.push_back(*key);
  } catch (const std::exception&) {
    // A keyring or file that fails to answer only means fewer keys to try.
  }
  for (const MasterKey& key : candidates)
    if (auto plain = open_secret(stored, key)) return *plain;
  return {};
}

}  // namespace tw
