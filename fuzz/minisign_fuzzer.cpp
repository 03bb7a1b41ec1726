// The minisign readers on arbitrary text: the public-key file, the signature file as it comes
// (and as the manifest carries it, in base64), and each signature that reads is checked against
// a fixed key over a fixed file, so the checks past the key id are reached too. The seeds in
// tests/fixtures/fuzz/minisign are signed with that key.
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/update/minisign.hpp"
#include "base/error.hpp"

namespace {

constexpr std::string_view kContent = "tidewell fuzz\n";

struct Fixed {
  tw::MinisignPublicKey key;
  int fd = -1;

  Fixed() {
    if (sodium_init() < 0) __builtin_trap();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
      seed[i] = static_cast<unsigned char>(i);
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_seed_keypair(key.key.data(), secret.data(), seed.data());
    const std::string_view id = "tidewell";
    std::copy(id.begin(), id.end(), key.key_id.begin());
    fd = ::memfd_create("signed", MFD_CLOEXEC);
    if (fd < 0 ||
        ::write(fd, kContent.data(), kContent.size()) != static_cast<ssize_t>(kContent.size()))
      __builtin_trap();
  }
};

void check(const tw::MinisignSignature& signature) {
  static const Fixed fixed;
  try {
    tw::verify_minisign(fixed.key, signature, fixed.fd, 1 << 20);
  } catch (const tw::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    tw::parse_minisign_public_key(text);
  } catch (const tw::Error&) {
  }
  try {
    check(tw::parse_minisign_signature(text));
  } catch (const tw::Error&) {
  }
  try {
    check(tw::parse_minisign_signature(tw::decode_base64(text)));
  } catch (const tw::Error&) {
  }
  return 0;
}
