#include "imaging/formats/ico_decoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/error.hpp"
#include "imaging/formats/bmp_decoder.hpp"
#include "imaging/formats/byte_reader.hpp"

namespace tw {
namespace {

struct Entry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bpp = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

std::vector<Entry> read_directory(std::span<const std::uint8_t> data) {
  ByteReader r(data);
  const std::uint16_t reserved = r.u16le();
  const std::uint16_t type = r.u16le();
  if (reserved != 0 || (type != 1 && type != 2)) throw Error("not an icon file");
  const std::uint16_t count = r.u16le();
  if (count == 0) throw Error("icon file holds no images");
  std::vector<Entry> entries(count);
  for (Entry& e : entries) {
    const std::uint8_t w = r.u8();
    const std::uint8_t h = r.u8();
    e.width = w == 0 ? 256 : w;
    e.height = h == 0 ? 256 : h;
    r.skip(4);  // colour count, reserved, planes or hotspot x
    e.bpp = r.u16le();
    e.size = r.u32le();
    e.offset = r.u32le();
  }
  return entries;
}

// The largest image, the deepest of equal sizes, the first of equals.
const Entry& select_entry(const std::vector<Entry>& entries) {
  return *std::max_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const std::uint64_t area_a = std::uint64_t{a.width} * a.height;
    const std::uint64_t area_b = std::uint64_t{b.width} * b.height;
    return area_a != area_b ? area_a < area_b : a.bpp < b.bpp;
  });
}

bool is_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return bytes.size() >= sizeof kSignature && std::equal(kSignature, kSignature + 8, bytes.begin());
}

}  // namespace

DecodedImage decode_ico(std::span<const std::uint8_t> data) {
  const std::vector<Entry> entries = read_directory(data);
  const Entry& entry = select_entry(entries);
  if (entry.offset > data.size() || entry.size > data.size() - entry.offset)
    throw Error("icon image lies past the end of the file");
  const auto bytes = data.subspan(entry.offset, entry.size);
  if (is_png(bytes)) throw Error("PNG icon images are not supported yet");
  return decode_icon_bitmap(bytes);
}

}  // namespace tw
