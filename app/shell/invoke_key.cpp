/*
 * Makes the random key that page calls must carry, as printable text, and compares a received key
 * with it.
 */
#include "app/shell/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "base/error.hpp"

namespace tw {

namespace {
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw Error("Z85 needs a multiple of 4 bytes");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  // Four bytes form one big-endian number, written as five base-85 digits, highest first; five are
  // enough, as 85^5 is above 2^32. The bytes 0, 0, 0, 86 give 86 = 1 * 85 + 1, so "00011".
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = kZ85[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, or stop on a signal with EINTR; after 10 of 16
  // bytes the next call asks for the other 6.
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno).context("Failed to make the invoke key");
    }
    filled += static_cast<std::size_t>(got);
  }
  return z85_encode(bytes);
}

bool same_key(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole length, with no early exit at the first one.
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tw
