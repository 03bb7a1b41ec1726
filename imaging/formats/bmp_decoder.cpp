#include "imaging/formats/bmp_decoder.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"
#include "imaging/formats/bit_mask.hpp"
#include "imaging/formats/bmp_header.hpp"
#include "imaging/formats/byte_reader.hpp"
#include "imaging/formats/rgba.hpp"
#include "imaging/image_dimensions.hpp"

namespace tw {
namespace {

struct Dib {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = kBmpRgb;
  std::array<BitMask, 4> channels;  // r, g, b, a; used for 16 and 32 bits
  std::vector<Rgba> palette;
};

// The picture as `info` describes it, with the palette from the start of `palette_bytes`.
// `icon` halves the height, which also counts the rows of the transparency mask, and takes the
// fourth byte of a plain 32-bit pixel as alpha, as icons do.
Dib make_dib(const BmpInfo& info, std::span<const std::uint8_t> palette_bytes, bool icon) {
  Dib d;
  d.width = info.dimensions.width;
  d.height = icon ? info.dimensions.height / 2 : info.dimensions.height;
  if (d.width == 0 || d.height == 0) throw Error("image has no pixels");
  d.top_down = info.top_down;
  d.bpp = info.bit_count;
  d.compression = info.compression;
  d.channels = info.channels;
  if (icon && d.compression == kBmpRgb && d.bpp == 32) d.channels[3] = BitMask(0xff000000u, 32);

  ByteReader r(palette_bytes);
  const unsigned entry_size = info.palette_entry_bytes;
  const auto bytes = r.bytes(std::uint64_t{info.palette_size} * entry_size);
  d.palette.resize(info.palette_size);
  for (std::size_t i = 0; i < d.palette.size(); ++i) {
    const std::uint8_t* e = bytes.data() + i * entry_size;
    d.palette[i] = {e[2], e[1], e[0], 255};
  }
  return d;
}

class PixelWriter {
 public:
  PixelWriter(DecodedImage& image, bool top_down)
      : image_(image), channels_(channel_count(image.layout)), top_down_(top_down) {}

  // `line` counts rows in file order.
  void put(std::uint32_t x, std::uint32_t line, Rgba c) {
    const std::uint32_t row = top_down_ ? line : image_.height - 1 - line;
    std::uint8_t* p = image_.pixels.data() + (std::size_t{row} * image_.width + x) * channels_;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    if (channels_ == 4) p[3] = c.a;
  }

 private:
  DecodedImage& image_;
  std::size_t channels_;
  bool top_down_;
};

Rgba palette_colour(const Dib& d, unsigned index) {
  // An index past the palette is a damaged but readable file; it shows as black.
  return index < d.palette.size() ? d.palette[index] : Rgba{};
}

std::uint64_t row_stride(const Dib& d) {
  return (std::uint64_t{d.width} * d.bpp + 31) / 32 * 4;
}

// The bytes the uncompressed rows take; the last row may lack its padding. Only after
// check_decoded_size has bounded width x height, so the products cannot overflow.
std::uint64_t rows_size(const Dib& d) {
  return row_stride(d) * (d.height - 1) + (std::uint64_t{d.width} * d.bpp + 7) / 8;
}

// Decodes uncompressed rows from the start of `pixels`.
void decode_rows(const Dib& d, std::span<const std::uint8_t> pixels, DecodedImage& out) {
  if (pixels.size() < rows_size(d)) throw Error("unexpected end of data");
  const std::uint64_t stride = row_stride(d);
  PixelWriter writer(out, d.top_down);
  for (std::uint32_t line = 0; line < d.height; ++line) {
    const std::uint8_t* src = pixels.data() + line * stride;
    for (std::uint32_t x = 0; x < d.width; ++x) {
      Rgba c;
      switch (d.bpp) {
        case 1:
        case 2:
        case 4:
        case 8: {
          const std::uint64_t bit = std::uint64_t{x} * d.bpp;
          const unsigned shift = 8 - d.bpp - bit % 8;
          c = palette_colour(d, (src[bit / 8] >> shift) & ((1u << d.bpp) - 1));
          break;
        }
        case 24: {
          const std::uint8_t* p = src + std::size_t{x} * 3;
          c = {p[2], p[1], p[0], 255};
          break;
        }
        default: {
          const std::uint32_t v = d.bpp == 16 ? load_le16(src + std::size_t{x} * 2)
                                              : load_le32(src + std::size_t{x} * 4);
          c = {d.channels[0].get(v, 0), d.channels[1].get(v, 0), d.channels[2].get(v, 0),
               d.channels[3].get(v, 255)};
        }
      }
      writer.put(x, line, c);
    }
  }
}

// Run-length encoded rows. Pixels the stream skips over stay black.
void decode_rle(const Dib& d, std::span<const std::uint8_t> pixels, DecodedImage& out) {
  const bool nibbles = d.compression == kBmpRle4;
  PixelWriter writer(out, d.top_down);
  ByteReader r(pixels);
  std::uint64_t x = 0;
  std::uint64_t line = 0;
  auto put = [&](unsigned index) {
    if (x < d.width && line < d.height)
      writer.put(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(line),
                 palette_colour(d, index));
    ++x;
  };
  while (line < d.height) {
    const std::uint8_t count = r.u8();
    const std::uint8_t value = r.u8();
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i)
        put(nibbles ? (i % 2 == 0 ? value >> 4 : value & 0x0f) : value);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++line;
        break;
      case 1:  // end of picture
        return;
      case 2:  // move right and up
        x += r.u8();
        line += r.u8();
        break;
      default: {  // `value` literal pixels, padded to an even number of bytes
        const unsigned size = nibbles ? (value + 1u) / 2 : value;
        const auto literal = r.bytes(size);
        for (unsigned i = 0; i < value; ++i)
          put(nibbles ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0x0f) : literal[i]);
        if (size % 2 != 0) r.skip(1);
      }
    }
  }
}

}  // namespace

DecodedImage decode_bmp(const InputFile& file) {
  const BmpHeader header = read_bmp_header(file);
  const std::uint64_t palette_offset = kBmpFileHeaderBytes + header.info.size;
  std::vector<std::uint8_t> palette(std::uint64_t{header.info.palette_size} *
                                    header.info.palette_entry_bytes);
  file.read_exact_at(palette_offset, palette);
  const Dib d = make_dib(header.info, palette, false);

  const PixelLayout layout = d.channels[3].present() ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const bool rle = d.compression == kBmpRle8 || d.compression == kBmpRle4;
  // A short file fails before the picture is allocated.
  check_decoded_size(d.width, d.height, layout);
  if (!rle && file.size() - header.pixel_offset < rows_size(d))
    throw Error("unexpected end of data");
  const std::vector<std::uint8_t> pixels = file.read_from(header.pixel_offset);
  DecodedImage image = allocate_image(d.width, d.height, layout);
  if (rle)
    decode_rle(d, pixels, image);
  else
    decode_rows(d, pixels, image);
  return image;
}

DecodedImage decode_icon_bitmap(const BmpInfo& info, std::span<const std::uint8_t> dib) {
  if (dib.size() < info.size) throw Error("unexpected end of data");
  const Dib d = make_dib(info, dib.subspan(info.size), true);

  const auto colour =
      dib.subspan(info.size + std::uint64_t{info.palette_size} * info.palette_entry_bytes);
  check_decoded_size(d.width, d.height, PixelLayout::Rgba8);
  if (colour.size() < rows_size(d)) throw Error("unexpected end of data");
  DecodedImage image = allocate_image(d.width, d.height, PixelLayout::Rgba8);
  const std::uint64_t colour_size = row_stride(d) * d.height;
  decode_rows(d, colour, image);

  // A 32-bit icon carries its own alpha; the 1-bit mask only counts when that alpha is unused.
  if (d.channels[3].present()) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
      if (image.pixels[i] != 0) return image;
  }
  const std::uint64_t mask_stride = (std::uint64_t{d.width} + 31) / 32 * 4;
  const std::uint64_t mask_used = (std::uint64_t{d.width} + 7) / 8;
  if (colour.size() < colour_size ||
      colour.size() - colour_size < mask_stride * (d.height - 1) + mask_used)
    throw Error("unexpected end of data in the transparency mask");
  const std::uint8_t* mask = colour.data() + colour_size;
  for (std::uint32_t line = 0; line < d.height; ++line) {
    const std::uint32_t row = d.top_down ? line : d.height - 1 - line;
    const std::uint8_t* bits = mask + line * mask_stride;
    std::uint8_t* out = image.pixels.data() + std::size_t{row} * image.row_bytes();
    for (std::uint32_t x = 0; x < d.width; ++x) {
      const bool transparent = (bits[x / 8] >> (7 - x % 8)) & 1;
      out[std::size_t{x} * 4 + 3] = transparent ? 0 : 255;
    }
  }
  return image;
}

}  // namespace tw
