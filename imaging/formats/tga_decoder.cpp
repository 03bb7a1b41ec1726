/*
 * Decodes a TGA file into an image with rows top to bottom and pixels left to right, whichever
 * order the file uses. The header is validated first, then everything from the colour map on is
 * loaded and a single ByteReader walks it. The map has to be consumed before the pixels, because
 * PixelStream starts wherever the reader stands. Each stored pixel is then copied as grey, looked
 * up in the palette or converted from its blue-first form.
 */
#include "imaging/formats/tga_decoder.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"
#include "imaging/formats/byte_reader.hpp"
#include "imaging/formats/rgba.hpp"
#include "imaging/formats/tga_header.hpp"
#include "imaging/image_dimensions.hpp"

namespace tw {
namespace {

// A 15/16/24/32-bit colour as stored (blue first).
Rgba read_colour(const std::uint8_t* p, unsigned bits, bool alpha) {
  switch (bits) {
    case 15:
    case 16: {
      const std::uint16_t v = load_le16(p);
      // Red sits in bits 10-14, green in 5-9 and blue in 0-4. The top bit is a one-bit alpha:
      // 0x7C00 is pure red, fully transparent when alpha is requested and opaque otherwise.
      return {widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31),
              static_cast<std::uint8_t>(alpha && !(v & 0x8000) ? 0 : 255)};
    }
    case 24:
      return {p[2], p[1], p[0], 255};
    default:
      return {p[2], p[1], p[0], alpha ? p[3] : std::uint8_t{255}};
  }
}

// The stored pixels one at a time, expanding run-length packets on the way. Packets may run
// on from one row into the next.
class PixelStream {
 public:
  PixelStream(ByteReader& reader, unsigned size, bool rle)
      : reader_(reader), size_(size), rle_(rle) {}

  const std::uint8_t* next() {
    if (!rle_) return reader_.bytes(size_).data();
    if (left_ == 0) {
      const std::uint8_t header = reader_.u8();
      // The low seven bits hold the count less one: 0x83 repeats one stored pixel 4 times, 0x03 is
      // followed by 4 separate pixels.
      left_ = (header & 0x7f) + 1u;
      run_ = header & 0x80;
      if (run_) current_ = reader_.bytes(size_).data();
    }
    --left_;
    // In a run, current_ keeps pointing at the pixel fetched with the packet header; a raw packet
    // fetches a new one on each call.
    if (!run_) current_ = reader_.bytes(size_).data();
    return current_;
  }

 private:
  ByteReader& reader_;
  unsigned size_;
  bool rle_;
  unsigned left_ = 0;
  bool run_ = false;
  const std::uint8_t* current_ = nullptr;
};

}  // namespace

DecodedImage decode_tga(const InputFile& file) {
  const TgaHeader header = read_tga_header(file);
  const auto [width, height] = header.dimensions;
  if (width == 0 || height == 0) throw Error("image has no pixels");
  const unsigned kind = header.kind();
  const unsigned depth = header.pixel_depth;
  const unsigned map_bits = header.color_map_entry_bits;
  const unsigned alpha_bits = header.alpha_bits();

  const std::vector<std::uint8_t> data = file.read_from(header.color_map_offset());
  ByteReader r(data);
  std::vector<Rgba> palette;
  // A map is read even when the pixels are true-colour or grey, since it lies ahead of them and
  // the reader must move past it.
  if (header.color_map_type == 1) {
    const unsigned entry_size = header.color_map_entry_bytes();
    const auto bytes = r.bytes(std::uint64_t{header.color_map_length} * entry_size);
    palette.resize(header.color_map_length);
    for (std::size_t i = 0; i < palette.size(); ++i)
      palette[i] = read_colour(bytes.data() + i * entry_size, map_bits, alpha_bits > 0);
  }

  PixelLayout layout;
  // Alpha needs both declared alpha bits and a 16- or 32-bit colour; 15 and 24 bits give Rgb8.
  // Grey ignores the declared bits and goes by depth alone.
  if (kind == 1)
    layout = alpha_bits > 0 && (map_bits == 32 || map_bits == 16) ? PixelLayout::Rgba8
                                                                  : PixelLayout::Rgb8;
  else if (kind == 2)
    layout =
        alpha_bits > 0 && (depth == 32 || depth == 16) ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  else
    layout = depth == 16 ? PixelLayout::La8 : PixelLayout::L8;
  const bool alpha = has_alpha(layout);

  // A short file fails before the picture is allocated: stored pixels take their size each,
  // and a run-length packet of at least 1 + size bytes gives at most 128 pixels.
  check_decoded_size(width, height, layout);
  // Rounds up to whole bytes, so 15-bit pixels take 2.
  const unsigned pixel_size = (depth + 7u) / 8;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const bool rle = header.run_length();
  // For 100 x 100 run-length pixels of 3 bytes, 316 bytes allow 79 packets or 10112 pixels and
  // pass; 315 allow 78 packets or 9984 pixels and fail.
  if (rle ? r.remaining() / (1 + pixel_size) * 128 < pixels : r.remaining() / pixel_size < pixels)
    throw Error("unexpected end of data");

  DecodedImage image = allocate_image(width, height, layout);
  const std::size_t channels = channel_count(layout);
  PixelStream stream(r, pixel_size, rle);
  for (unsigned line = 0; line < height; ++line) {
    const unsigned row = header.top_down() ? line : height - 1 - line;
    std::uint8_t* out = image.pixels.data() + std::size_t{row} * image.row_bytes();
    for (unsigned i = 0; i < width; ++i) {
      const std::uint8_t* p = stream.next();
      std::uint8_t* px = out + (header.right_to_left() ? width - 1 - i : i) * channels;
      if (kind == 3) {
        px[0] = p[0];
        if (depth == 16) px[1] = p[1];
        continue;
      }
      Rgba c;
      if (kind == 1) {
        const unsigned index = depth == 8 ? p[0] : load_le16(p);
        // An index outside the map is a damaged but readable file; it shows as black.
        if (index >= header.color_map_first && index - header.color_map_first < palette.size())
          c = palette[index - header.color_map_first];
      } else {
        c = read_colour(p, depth, alpha);
      }
      px[0] = c.r;
      px[1] = c.g;
      px[2] = c.b;
      if (alpha) px[3] = c.a;
    }
  }
  return image;
}

}  // namespace tw
