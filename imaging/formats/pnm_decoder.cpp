/*
 * Decodes a PNM picture into 8-bit or 16-bit samples. The parsed header picks the layout and the
 * least number of bytes the data can take, and a file shorter than that fails before the pixels
 * are allocated. Bitmaps are expanded to 0 or 255 directly; the other kinds pass each sample
 * through SampleWriter, which scales it. Bytes after the first picture are ignored.
 */
#include "imaging/formats/pnm_decoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"
#include "imaging/formats/byte_reader.hpp"
#include "imaging/formats/pnm_header.hpp"
#include "imaging/image_dimensions.hpp"

namespace tw {
namespace {

// Skips white space and comments, which run from '#' to the end of the line.
void skip_space(ByteReader& r) {
  while (!r.at_end()) {
    const std::uint8_t c = r.peek();
    if (c == '#') {
      // Stops on the line end itself, which the outer loop then skips as white space.
      while (!r.at_end() && r.peek() != '\n' && r.peek() != '\r')
        r.skip(1);
    } else if (is_pnm_space(c)) {
      r.skip(1);
    } else {
      return;
    }
  }
}

// A plain sample: a decimal number after optional white space and comments.
std::uint32_t read_number(ByteReader& r, const char* what) {
  skip_space(r);
  if (r.at_end()) throw Error("unexpected end of data");
  if (r.peek() < '0' || r.peek() > '9') throw Error(fmt::format("invalid {}", what));
  std::uint64_t value = 0;
  while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
    value = value * 10 + (r.u8() - '0');
    // Checked after each digit, so the 64-bit value stays far from overflow however many digits
    // follow.
    if (value > 0xffffffffu) throw Error(fmt::format("{} out of range", what));
  }
  return static_cast<std::uint32_t>(value);
}

PixelLayout layout_for(std::uint32_t depth, std::uint32_t maxval) {
  // A maximum of 255 still fits one byte; 256 already needs the 16-bit layout.
  const bool wide = maxval > 255;
  switch (depth) {
    case 1:
      return wide ? PixelLayout::L16 : PixelLayout::L8;
    case 2:
      return wide ? PixelLayout::La16 : PixelLayout::La8;
    case 3:
      return wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    case 4:
      return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
  }
  throw Error(fmt::format("unsupported depth {}", depth));
}

// A known PAM tuple type fixes the depth.
void check_tuple_type(const PnmHeader& h) {
  struct Known {
    std::string_view name;
    std::uint32_t depth;
  };
  static constexpr Known kKnown[] = {
      {"BLACKANDWHITE", 1},   {"GRAYSCALE", 1}, {"BLACKANDWHITE_ALPHA", 2},
      {"GRAYSCALE_ALPHA", 2}, {"RGB", 3},       {"RGB_ALPHA", 4}};
  // A missing or unlisted tuple type passes, and the depth alone then decides the layout.
  const auto known = std::find_if(std::begin(kKnown), std::end(kKnown),
                                  [&](const Known& k) { return k.name == h.tuple_type; });
  if (known != std::end(kKnown) && known->depth != h.depth)
    throw Error(fmt::format("tuple type {} with depth {}", h.tuple_type, h.depth));
}

// Stores one sample scaled from 0..maxval to the layout's full range.
class SampleWriter {
 public:
  // Writes samples back to back with no bounds check, so the caller must put exactly width *
  // height * depth of them.
  SampleWriter(DecodedImage& image, std::uint32_t maxval)
      : out_(image.pixels.data()), wide_(bytes_per_sample(image.layout) == 2), maxval_(maxval) {}

  void put(std::uint32_t value) {
    value = std::min(value, maxval_);  // a sample above the maximum counts as the maximum
    const std::uint32_t full = wide_ ? 65535 : 255;
    // Adding half the maximum rounds to nearest: 50 of 100 in 8 bits gives (12750 + 50) / 100 =
    // 128. The product needs 64 bits, as 65534 * 65535 plus half of 65534 comes close to the
    // 32-bit limit.
    if (maxval_ != full) value = (std::uint64_t{value} * full + maxval_ / 2) / maxval_;
    if (wide_) {
      const auto v = static_cast<std::uint16_t>(value);
      // Stores the sample in the machine's byte order; memcpy avoids any alignment demand on the
      // byte buffer.
      std::memcpy(out_, &v, 2);
      out_ += 2;
    } else {
      *out_++ = static_cast<std::uint8_t>(value);
    }
  }

 private:
  std::uint8_t* out_;
  bool wide_;
  std::uint32_t maxval_;
};

}  // namespace

DecodedImage decode_pnm(const InputFile& file) {
  const PnmHeader h = read_pnm_header(file);
  const auto [width, height] = h.dimensions;
  if (width == 0 || height == 0) throw Error("image has no pixels");
  if (h.kind == '7') check_tuple_type(h);
  const PixelLayout layout = layout_for(h.depth, h.maxval);
  const char kind = h.kind;

  check_decoded_size(width, height, layout);
  const std::uint64_t samples = std::uint64_t{width} * height * h.depth;
  const bool plain = h.plain();
  const unsigned sample_size = h.maxval > 255 ? 2 : 1;
  // Raw bitmap rows are padded to whole bytes, so a width of 10 takes 17 / 8 = 2 bytes.
  const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
  // Every sample takes at least one byte (a plain bitmap digit or a binary byte), so a short
  // file fails before the picture is allocated.
  const std::uint64_t needed = kind == '4' ? row_bytes * height
                               : plain     ? samples
                                           : samples * sample_size;
  if (file.size() < h.data_offset + needed) throw Error("unexpected end of data");
  const std::vector<std::uint8_t> data = file.read_from(h.data_offset);
  ByteReader r(data);

  DecodedImage image = allocate_image(width, height, layout);
  if (kind == '1' || kind == '4') {
    // A set bit is black.
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
      if (kind == '4') {
        // Taking a whole row at a time drops the padding bits, so the next row starts on a fresh
        // byte. The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        const auto row = r.bytes(row_bytes);
        for (std::uint32_t x = 0; x < width; ++x)
          *out++ = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        continue;
      }
      for (std::uint32_t x = 0; x < width; ++x) {
        // Plain bitmap digits may touch, so "101" is three pixels; read_number would take it as
        // one number.
        skip_space(r);
        const std::uint8_t c = r.u8();
        if (c != '0' && c != '1') throw Error("invalid bitmap digit");
        *out++ = c == '1' ? 0 : 255;
      }
    }
    return image;
  }

  SampleWriter writer(image, h.maxval);
  if (plain) {
    for (std::uint64_t i = 0; i < samples; ++i)
      writer.put(read_number(r, "sample"));
  } else {
    // Two-byte samples are stored high byte first, hence load_be16 below.
    const auto bytes = r.bytes(samples * sample_size);
    for (std::uint64_t i = 0; i < samples; ++i)
      writer.put(sample_size == 2 ? load_be16(bytes.data() + i * 2) : bytes[i]);
  }
  return image;
}

}  // namespace tw
