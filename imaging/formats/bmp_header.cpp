#include "imaging/formats/bmp_header.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"

namespace tw {

namespace {

bool known_info_size(std::uint32_t size) {
  switch (size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}

constexpr std::size_t kInfoBytesRead = 40;

}  // namespace

BmpInfo parse_bmp_info(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) throw Error("BMP information header is truncated");
  BmpInfo info;
  info.header_size = load_le32(bytes.data());
  if (!known_info_size(info.header_size))
    throw Error(fmt::format("unsupported BMP header size {}", info.header_size));
  if (bytes.size() < std::min<std::size_t>(info.header_size, kInfoBytesRead))
    throw Error("BMP information header is truncated");
  const std::uint8_t* p = bytes.data();
  if (info.header_size == 12) {
    info.dimensions = {load_le16(p + 4), load_le16(p + 6)};
    info.planes = load_le16(p + 8);
    info.bit_count = load_le16(p + 10);
    return info;
  }
  const auto width = static_cast<std::int32_t>(load_le32(p + 4));
  const auto height = static_cast<std::int32_t>(load_le32(p + 8));
  if (width < 0) throw Error("BMP width is negative");
  info.top_down = height < 0;
  // |INT32_MIN| does not fit an int32_t but does fit the unsigned result.
  const std::uint32_t abs_height =
      height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
  info.dimensions = {static_cast<std::uint32_t>(width), abs_height};
  info.planes = load_le16(p + 12);
  info.bit_count = load_le16(p + 14);
  if (info.header_size >= 20) info.compression = load_le32(p + 16);
  return info;
}

BmpHeader read_bmp_header(const InputFile& file) {
  std::uint8_t head[kBmpFileHeaderBytes + kInfoBytesRead];
  const std::size_t n = file.read_at(0, head);
  if (n < kBmpFileHeaderBytes + 4 || head[0] != 'B' || head[1] != 'M')
    throw Error("not a BMP file");
  BmpHeader header;
  header.pixel_offset = load_le32(head + 10);
  header.info = parse_bmp_info({head + kBmpFileHeaderBytes, n - kBmpFileHeaderBytes});
  header.dimensions = header.info.dimensions;
  return header;
}

}  // namespace tw
