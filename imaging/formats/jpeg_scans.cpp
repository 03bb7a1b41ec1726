#include "imaging/formats/jpeg_scans.hpp"

namespace tw {

namespace {

constexpr std::uint8_t kSos = 0xda;
constexpr std::uint8_t kEoi = 0xd9;

bool is_restart(std::uint8_t marker) {
  return marker >= 0xd0 && marker <= 0xd7;
}

// Markers that stand alone, without a length: SOI, RSTn, TEM, and a stuffed zero.
bool stands_alone(std::uint8_t marker) {
  return marker == 0xd8 || is_restart(marker) || marker == 0x01 || marker == 0x00;
}

}  // namespace

std::size_t count_jpeg_scans(std::span<const std::uint8_t> bytes, std::size_t limit) {
  std::size_t scans = 0;
  std::size_t at = 0;
  const std::size_t size = bytes.size();
  while (at + 1 < size) {
    // Anything between segments that is not a marker is skipped, as libjpeg does with a
    // warning; 0xff repeated is fill.
    if (bytes[at] != 0xff || bytes[at + 1] == 0xff) {
      ++at;
      continue;
    }
    const std::uint8_t marker = bytes[at + 1];
    if (marker == kEoi) break;
    if (stands_alone(marker)) {
      at += 2;
      continue;
    }
    if (at + 3 >= size) break;
    const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (length < 2) break;
    at += 2 + length;
    if (marker != kSos) continue;
    if (++scans > limit) break;
    // The entropy-coded data runs to the next marker other than a stuffed zero or a restart.
    while (at + 1 < size && !(bytes[at] == 0xff && bytes[at + 1] != 0 && bytes[at + 1] != 0xff &&
                              !is_restart(bytes[at + 1])))
      ++at;
  }
  return scans;
}

}  // namespace tw
