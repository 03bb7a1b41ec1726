#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// A 32-byte key that seals secrets at rest. Wiped when it goes away.
class MasterKey {
 public:
  static constexpr std::size_t kSize = 32;

  MasterKey() = default;
  MasterKey(const MasterKey& other) = default;
  MasterKey& operator=(const MasterKey& other) = default;
  ~MasterKey();

  // Fresh random bytes from the system's generator.
  static MasterKey random();
  // The key from its text form; nothing when the text is not one.
  static std::optional<MasterKey> from_text(std::string_view text);
  // Base64 of the 32 bytes.
  std::string to_text() const;
  // 16 hex digits of a keyed hash of the key: tells keys apart and says nothing of them.
  std::string id() const;

  const unsigned char* data() const { return bytes_.data(); }
  bool operator==(const MasterKey& other) const;

 private:
  std::array<unsigned char, kSize> bytes_{};
};

// The prefix of a sealed value as seal_secret writes it: "enc2:", the id of the key that sealed
// it, ":", then the box. A value sealed before values named their key has the first prefix.
// A value with neither was written in the clear.
inline constexpr std::string_view kSealedPrefix = "enc2:";
inline constexpr std::string_view kFirstSealedPrefix = "enc1:";

bool is_sealed(std::string_view value);

// The id of the key that sealed `value`, when it is sealed whole in the form that names it.
std::optional<std::string> sealed_key_id(std::string_view value);

// Whether `value` is a sealed value whole, as seal_secret writes one: some key may open it. A
// damaged one no key ever opens.
bool is_whole_sealed(std::string_view value);

// `plain` sealed under `key` (authenticated encryption with a fresh nonce), written as the
// prefix and the key's id followed by base64 of the nonce and the box.
std::string seal_secret(std::string_view plain, const MasterKey& key);

// The plain text of a sealed value; nothing when it is damaged or was sealed under another key.
std::optional<std::string> open_secret(std::string_view sealed, const MasterKey& key);

// Base64 (standard alphabet, padded) and back; nothing for text that is not base64.
std::string to_base64(std::string_view bytes);
std::optional<std::string> from_base64(std::string_view text);

}  // namespace tw
