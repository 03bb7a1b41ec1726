#pragma once

#include <cstdint>
#include <string>

namespace tw::test {

// The byte fields the hand-made headers of the decoder tests are written with.
inline std::string le16(unsigned v) {
  return {char(v & 0xff), char(v >> 8 & 0xff)};
}
inline std::string le32(std::uint32_t v) {
  return le16(v & 0xffff) + le16(v >> 16);
}
inline std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
}

}  // namespace tw::test
