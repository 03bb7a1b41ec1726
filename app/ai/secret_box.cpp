/*
 * Seals short secrets as text under a master key and opens them again, using libsodium's
 * secretbox. seal_secret() writes a prefix, the master key's id and a base64 box; sealed_parts()
 * and sealed_box() take such text apart for the functions that inspect or open it. An older form
 * without an id is still read but no longer written. Malformed text gives an empty optional,
 * whereas a libsodium that fails to start throws.
 */
#include "app/ai/secret_box.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/error.hpp"

namespace tw {

namespace {

void ensure_sodium() {
  // The static runs sodium_init() once per process, even with several threads. A result of 1 means
  // it was already initialised, so just negative values are failures.
  static const int ready = sodium_init();
  if (ready < 0) throw Error("libsodium could not be initialised");
}

}  // namespace

MasterKey::~MasterKey() {
  // sodium_memzero() is used because a plain memset before destruction may be optimised away.
  sodium_memzero(bytes_.data(), bytes_.size());
}

MasterKey MasterKey::random() {
  ensure_sodium();
  MasterKey key;
  randombytes_buf(key.bytes_.data(), key.bytes_.size());
  return key;
}

std::optional<MasterKey> MasterKey::from_text(std::string_view text) {
  std::optional<std::string> bytes = from_base64(text);
  if (!bytes || bytes->size() != kSize) {
    // Decoded bytes of the wrong length may still be key material, so they are wiped too.
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    return std::nullopt;
  }
  MasterKey key;
  std::copy(bytes->begin(), bytes->end(), key.bytes_.begin());
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

std::string MasterKey::to_text() const {
  return to_base64(std::string_view(reinterpret_cast<const char*>(bytes_.data()), kSize));
}

std::string MasterKey::id() const {
  ensure_sodium();
  static constexpr std::string_view kContext = "tidewell master key id";
  unsigned char hash[8];
  // The master key serves as the hash key over a fixed text, so the id can be stored openly
  // without giving the key away. Changing the text or the length would orphan the ids already
  // stored.
  crypto_generichash(hash, sizeof(hash), reinterpret_cast<const unsigned char*>(kContext.data()),
                     kContext.size(), bytes_.data(), bytes_.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0xa7 becomes "a7", and 8 bytes make 16
  // characters.
  for (const unsigned char byte : hash) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

// The comparison takes the same time wherever the first difference lies.
bool MasterKey::operator==(const MasterKey& other) const {
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}

// Looks at the prefix alone, so a truncated value still counts as sealed; is_whole_sealed() checks
// the rest.
bool is_sealed(std::string_view value) {
  return value.starts_with(kSealedPrefix) || value.starts_with(kFirstSealedPrefix);
}

std::string to_base64(std::string_view bytes) {
  ensure_sodium();
  // The length from libsodium includes the NUL: 3 bytes need 4 characters plus 1, and the resize
  // below leaves 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  ensure_sodium();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an `end` pointer, the decoder may stop early at a foreign character and still succeed,
  // so text left over has to be rejected separately.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string seal_secret(std::string_view plain, const MasterKey& key) {
  ensure_sodium();
  // The layout is nonce, authentication tag, ciphertext: a 20-byte secret takes 24 + 16 + 20 = 60
  // bytes, or 80 base64 characters.
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  // A fresh nonce for each sealing is essential: repeating one under the same key would break
  // secretbox's secrecy.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  return std::string(kSealedPrefix) + key.id() + ":" + to_base64(box);
}

namespace {

constexpr std::size_t kKeyIdSize = 16;

// A sealed value's parts: the id of its key (empty in the first form) and its base64 box.
struct SealedParts {
  // Both views point into the text given to sealed_parts(), which must outlive them.
  std::string_view key_id;
  std::string_view box;
};

std::optional<SealedParts> sealed_parts(std::string_view sealed) {
  if (sealed.starts_with(kFirstSealedPrefix))
    return SealedParts{{}, sealed.substr(kFirstSealedPrefix.size())};
  if (!sealed.starts_with(kSealedPrefix)) return std::nullopt;
  const std::string_view rest = sealed.substr(kSealedPrefix.size());
  // The length test comes first so that index 16 exists, and it also guarantees the colon is there
  // to be checked.
  if (rest.size() <= kKeyIdSize || rest[kKeyIdSize] != ':') return std::nullopt;
  const std::string_view id = rest.substr(0, kKeyIdSize);
  if (!std::all_of(id.begin(), id.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return SealedParts{id, rest.substr(kKeyIdSize + 1)};
}

// The nonce and box of a sealed value; nothing when it is not one whole.
std::optional<std::string> sealed_box(std::string_view sealed) {
  const auto parts = sealed_parts(sealed);
  if (!parts) return std::nullopt;
  std::optional<std::string> box = from_base64(parts->box);
  // Sealing an empty secret gives exactly 40 bytes, nonce plus tag, so anything shorter is cut
  // off.
  if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  return box;
}

}  // namespace

std::optional<std::string> sealed_key_id(std::string_view value) {
  const auto parts = sealed_parts(value);
  if (!parts || parts->key_id.empty() || !sealed_box(value)) return std::nullopt;
  return std::string(parts->key_id);
}

bool is_whole_sealed(std::string_view value) {
  return sealed_box(value).has_value();
}

std::optional<std::string> open_secret(std::string_view sealed, const MasterKey& key) {
  const std::optional<std::string> box = sealed_box(sealed);
  if (!box) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
  const std::size_t cipher_size = box->size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_size - crypto_secretbox_MACBYTES, '\0');
  // The tag is verified before decrypting, so a wrong master key or a single altered byte gives
  // nothing rather than garbage.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, cipher_size, nonce,
                                 key.data()) != 0)
    return std::nullopt;
  return plain;
}

}  // namespace tw
