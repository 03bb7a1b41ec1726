#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// A minisign public key: the key id that signatures name and the Ed25519 key.
struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// A minisign signature file: the signature of the file (over its bytes, or with `prehashed`
// over their BLAKE2b-512 hash), and the global signature over that signature followed by the
// trusted comment.
struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Standard base64 with padding, nothing else allowed; throws tw::Error otherwise.
std::string decode_base64(std::string_view text);

// The two-line public-key file: an untrusted comment and the key line. Throws tw::Error.
MinisignPublicKey parse_minisign_public_key(std::string_view file_text);
// The four-line signature file. Throws tw::Error.
MinisignSignature parse_minisign_signature(std::string_view file_text);

// Checks `signature` of the bytes of the open file `fd` (read from its start) against `key`:
// the key id, the file's signature and the global signature. Throws tw::Error when any of
// them fails. `max_bytes` bounds what an unhashed signature makes this read into memory.
void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, int fd,
                     std::size_t max_bytes);

// A key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

}  // namespace tw
