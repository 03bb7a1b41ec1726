/*
 * Reads a BMP's headers into a BmpInfo, refusing forms the decoder has no path for.
 * read_bmp_header loads one block big enough for any accepted header, takes the pixel offset from
 * it and passes the rest to parse_bmp_info, which needs no file header and so also suits bare
 * bitmaps. The parser moves one bounds-checked cursor in file order, and checks depth and
 * compression before it derives masks and palette size from them.
 */
#include "imaging/formats/bmp_header.hpp"

#include <fmt/format.h>

#include <string>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"
#include "imaging/formats/byte_reader.hpp"

namespace tw {

namespace {

bool known_info_size(std::uint32_t size) {
  switch (size) {
    case 12:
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

// Any listed depth may be uncompressed, but RLE8 needs 8 bits, RLE4 needs 4 and bit fields need 16
// or 32. The mask and palette steps in parse_bmp_info rely on this having passed.
void check_depth_and_compression(const BmpInfo& info) {
  const unsigned bpp = info.bit_count;
  switch (bpp) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      throw Error(fmt::format("unsupported bit depth {}", bpp));
  }
  const std::uint32_t compression = info.compression;
  // The 64-byte header uses 3 and 4 for Huffman and 24-bit RLE, neither of which is read here.
  if (info.header_size == 64 && compression >= kBmpBitfields)
    throw Error(fmt::format("unsupported compression {}", compression));
  const bool rle_ok =
      (compression == kBmpRle8 && bpp == 8) || (compression == kBmpRle4 && bpp == 4);
  const bool masks_ok = (compression == kBmpBitfields || compression == kBmpAlphaBitfields) &&
                        (bpp == 16 || bpp == 32);
  if (compression != kBmpRgb && !rle_ok && !masks_ok)
    throw Error(fmt::format("unsupported compression {} at {} bits", compression, bpp));
}

}  // namespace

BmpInfo parse_bmp_info(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  BmpInfo info;
  info.header_size = r.u32le();
  if (!known_info_size(info.header_size))
    throw Error(fmt::format("unsupported header size {}", info.header_size));
  std::uint32_t colors_used = 0;
  std::array<std::uint32_t, 4> masks{};
  bool alpha_mask_read = false;
  if (info.header_size == 12) {
    // Braces evaluate left to right, so width is read before height. Both are unsigned here, so
    // this form is always bottom-up.
    info.dimensions = {r.u16le(), r.u16le()};
    r.skip(2);  // planes
    info.bit_count = r.u16le();
    info.palette_entry_bytes = 3;
  } else {
    const std::int32_t width = r.i32le();
    if (width <= 0) throw Error(fmt::format("invalid width {}", width));
    const std::int32_t height = r.i32le();
    info.top_down = height < 0;
    // |INT32_MIN| does not fit an int32_t but does fit the unsigned result.
    const std::uint32_t abs_height =
        height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
    info.dimensions = {static_cast<std::uint32_t>(width), abs_height};
    r.skip(2);  // planes
    info.bit_count = r.u16le();
    info.compression = r.u32le();
    r.skip(12);  // image size, resolution
    colors_used = r.u32le();
    r.skip(4);  // important colours
    if (info.header_size != 40 && info.header_size != 64) {
      for (int i = 0; i < 3; ++i)
        masks[i] = r.u32le();
      if (info.header_size != 52) {
        masks[3] = r.u32le();
        alpha_mask_read = true;
      }
    }
    // Longer headers hold fields that are not read: at 108 bytes the cursor stands at 56 and jumps
    // 52. A header cut short fails here at the latest.
    r.seek(info.header_size);
    // A 40-byte header has no room for masks, so they follow it and count towards info.size, which
    // becomes 52 with three masks or 56 with four.
    if (info.header_size == 40 &&
        (info.compression == kBmpBitfields || info.compression == kBmpAlphaBitfields)) {
      for (int i = 0; i < 3; ++i)
        masks[i] = r.u32le();
      if (info.compression == kBmpAlphaBitfields) {
        masks[3] = r.u32le();
        alpha_mask_read = true;
      }
    }
  }
  info.size = r.position();
  check_depth_and_compression(info);

  const unsigned bpp = info.bit_count;
  if (info.compression == kBmpRgb) {
    // Masks in the header count only with bit-field compression.
    if (bpp == 16) masks = {0x7c00, 0x03e0, 0x001f, 0};
    if (bpp == 32) masks = {0xff0000, 0xff00, 0xff, 0};
  } else if (!alpha_mask_read) {
    masks[3] = 0;
  }
  if (bpp == 16 || bpp == 32)
    for (int i = 0; i < 4; ++i)
      info.channels[i] = BitMask(masks[i], bpp);
  if (bpp <= 8) {
    const std::uint32_t full = 1u << bpp;
    // Zero or too large a count means a full palette: at 4 bits, 0 and 300 both give 16, while 10
    // stays 10.
    info.palette_size = (colors_used == 0 || colors_used > full) ? full : colors_used;
  }
  return info;
}

BmpHeader read_bmp_header(const InputFile& file) {
  std::uint8_t head[kBmpFileHeaderBytes + kBmpInfoMaxBytes];
  // Small files may fill only part of the buffer, so the parser gets just the n bytes read.
  const std::size_t n = file.read_at(0, head);
  if (n < kBmpFileHeaderBytes + 4 || head[0] != 'B' || head[1] != 'M')
    throw Error("not a BMP file");
  BmpHeader header;
  header.pixel_offset = load_le32(head + 10);
  header.info = parse_bmp_info({head + kBmpFileHeaderBytes, n - kBmpFileHeaderBytes});
  // An offset equal to the file size passes. The decoder subtracts this offset from the size,
  // which would wrap if it were larger.
  if (header.pixel_offset > file.size()) throw Error("pixel data offset past the end of the file");
  header.dimensions = header.info.dimensions;
  return header;
}

}  // namespace tw
