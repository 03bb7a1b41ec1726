/*
 * Produces key and signature texts that tests can feed to the updater, valid by default and easy
 * to spoil. The constructor draws a fresh key pair and key id, and everything else is derived from
 * those. sign_parts yields the raw pieces of a signature and file_of encodes them, so a test can
 * alter a piece in between; signature_file does both steps at once.
 */
#pragma once

// A minisign key pair made by libsodium for one test, and signature files made with it, in
// the formats the updater reads.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tw {

inline std::string to_base64(std::string_view bytes) {
  // The length from libsodium counts the terminating zero: three bytes give 5, and 4 characters
  // remain after the resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

class TestSigner {
 public:
  TestSigner() {
    // A repeated sodium_init returns 1, which is no failure, so several signers can be made in one
    // process.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // Gives write access: a changed id shows up in every key and signature text made afterwards, but
  // not in those made before.
  std::array<unsigned char, 8>& key_id() { return key_id_; }

  // 2 + 8 + 32 = 42 bytes. The prefix stays "Ed" even when signatures are prehashed and carry
  // "ED".
  std::string key_line_bytes() const { return "Ed" + bytes(key_id_) + bytes(public_key_); }
  // The public-key file, and its base64 form as the application's settings hold it.
  std::string public_key_file() const {
    return "untrusted comment: minisign public key\n" + to_base64(key_line_bytes()) + "\n";
  }
  // Base64 twice over: the key line is encoded inside the file, and then the whole file, comment
  // line included, is encoded again.
  std::string pubkey_setting() const { return to_base64(public_key_file()); }

  // The fields hold raw bytes, not base64, so a test can change one before file_of encodes it.
  struct Parts {
    std::string algorithm_and_id;  // "Ed"/"ED" and the key id
    std::string signature;         // 64 bytes
    std::string trusted_comment;
    std::string global;  // 64 bytes
  };

  Parts sign_parts(std::string_view content, bool prehashed,
                   std::string trusted_comment = "timestamp:1765000000\tfile:tidewell") const {
    Parts p;
    p.algorithm_and_id = std::string(prehashed ? "ED" : "Ed") + bytes(key_id_);
    std::string message(content);
    // The prehashed form signs the 64-byte BLAKE2b hash of the content, made without a key, in
    // place of the content itself.
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof(hash), reinterpret_cast<const unsigned char*>(content.data()),
                         content.size(), nullptr, 0);
      message.assign(reinterpret_cast<char*>(hash), sizeof(hash));
    }
    p.signature = detached(message);
    p.trusted_comment = std::move(trusted_comment);
    // Covers the signature and the trusted comment joined together, so changing either one
    // afterwards makes this second signature invalid. The algorithm and key id are not covered.
    p.global = detached(p.signature + p.trusted_comment);
    return p;
  }

  // Doesn't check or re-sign anything: altered parts are written as they are. The trusted comment
  // goes in unencoded, so a newline in it would break the four-line layout.
  static std::string file_of(const Parts& p) {
    return "untrusted comment: signature from minisign secret key\n" +
           to_base64(p.algorithm_and_id + p.signature) + "\ntrusted comment: " + p.trusted_comment +
           "\n" + to_base64(p.global) + "\n";
  }

  std::string signature_file(std::string_view content, bool prehashed = true) const {
    return file_of(sign_parts(content, prehashed));
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string detached(std::string_view message) const {
    // An Ed25519 signature is always 64 bytes, which is why no length is asked for.
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_.data());
    return std::string(reinterpret_cast<char*>(sig), sizeof(sig));
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace tw
