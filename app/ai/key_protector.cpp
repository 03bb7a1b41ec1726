#include "app/ai/key_protector.hpp"

#include <sodium.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "app/ai/master_key_file.hpp"
#include "app/ai/secret_box.hpp"
#include "base/error.hpp"

namespace tw {

namespace {

std::optional<MasterKey> key_from(const KeyringLookup& found) {
  if (!found.value) return std::nullopt;
  return MasterKey::from_text(*found.value);
}

// The keyring's master key for sealing: unlocked when locked (a prompt), made and stored when
// the keyring answers but holds none; nothing when no keyring answers, its entry stays locked
// or the user turned a prompt down.
std::optional<MasterKey> keyring_master_key(Keyring& keyring, const std::stop_token& stop) {
  return keyring.in_turn(stop, [&]() -> std::optional<MasterKey> {
    const KeyringLookup found = keyring.lookup(true, stop);
    if (!found.answered || found.locked) return std::nullopt;
    if (auto key = key_from(found)) return key;
    if (found.value)
      throw Error("Failed to read the master key: the keyring holds a damaged entry");
    if (keyring.prompts_declined()) return std::nullopt;
    MasterKey fresh = MasterKey::random();
    std::string text = fresh.to_text();
    const bool stored = keyring.store(text, stop);
    sodium_memzero(text.data(), text.size());
    if (!stored) return std::nullopt;
    // Another process may have stored its own key at the same moment; the keyring keeps one,
    // and that one is the key everybody uses from now on.
    if (auto kept = key_from(keyring.lookup(false, stop))) return kept;
    return fresh;
  });
}

}  // namespace

KeyProtector::KeyProtector(std::optional<std::filesystem::path> master_key_dir, Keyring* keyring,
                           std::stop_token stop)
    : master_key_dir_(std::move(master_key_dir)), keyring_(keyring), stop_(std::move(stop)) {}

KeyProtector KeyProtector::for_user(const EnvLookup& env, std::stop_token stop) {
  return KeyProtector(tw::master_key_dir(env), &Keyring::session(), std::move(stop));
}

std::string KeyProtector::protect(std::string_view key) const {
  if (key.empty()) return {};
  return with_context("Failed to protect the API key", [&] {
    if (keyring_)
      if (auto master = keyring_master_key(*keyring_, stop_)) {
        if (master_key_dir_) remember_keyring_key_id(*master_key_dir_, master->id());
        return seal_secret(key, *master);
      }
    if (!master_key_dir_) throw Error("no keyring answered and there is no home folder");
    return seal_secret(key, master_key_from_file(*master_key_dir_));
  });
}

OpenedKey KeyProtector::open(std::string_view stored, bool may_ask) const {
  if (stored.empty()) return {};
  if (!is_sealed(stored)) return OpenedKey{KeyStatus::readable, std::string(stored)};
  if (!is_whole_sealed(stored)) return OpenedKey{KeyStatus::lost, {}};
  // Whether a master key that is not at hand now may still exist.
  bool may_open_later = false;
  if (keyring_) {
    const KeyringLookup found = keyring_->lookup(may_ask, stop_);
    may_open_later = !found.answered || found.locked;
    if (auto master = key_from(found))
      if (auto plain = open_secret(stored, *master)) {
        if (master_key_dir_) remember_keyring_key_id(*master_key_dir_, master->id());
        return OpenedKey{KeyStatus::keyring, *plain};
      }
  }
  bool file_unreadable = false;
  if (master_key_dir_) {
    try {
      if (auto master = read_master_key_file(*master_key_dir_))
        if (auto plain = open_secret(stored, *master)) return OpenedKey{KeyStatus::file, *plain};
    } catch (const Error&) {
      // An unreadable file holds no key that opens this one now.
      file_unreadable = true;
    }
  }
  // A key that names its master key, which no keyring here has ever held, was sealed by another
  // user or on another machine: no unlock will open it.
  if (may_open_later && master_key_dir_ && !file_unreadable)
    if (const auto id = sealed_key_id(stored)) {
      const auto known = known_keyring_key_ids(*master_key_dir_);
      if (std::find(known.begin(), known.end(), *id) == known.end()) may_open_later = false;
    }
  return OpenedKey{may_open_later ? KeyStatus::locked : KeyStatus::lost, {}};
}

}  // namespace tw
