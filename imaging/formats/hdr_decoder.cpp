#include "imaging/formats/hdr_decoder.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/formats/byte_reader.hpp"
#include "imaging/formats/hdr_header.hpp"
#include "imaging/image_dimensions.hpp"

namespace tw {
namespace {

// Reads one scanline of `out.size() / 4` RGBE pixels.
void read_scanline(ByteReader& r, std::span<std::uint8_t> out) {
  const std::size_t length = out.size() / 4;
  if (length >= 8 && length < 32768 && r.remaining() >= 4) {
    const std::size_t start = r.position();
    const auto head = r.bytes(4);
    if (head[0] == 2 && head[1] == 2 && !(head[2] & 0x80)) {
      // Adaptive run-length: each of the four components in turn.
      if ((std::size_t{head[2]} << 8 | head[3]) != length)
        throw Error("scanline length does not match the width");
      for (std::size_t c = 0; c < 4; ++c) {
        std::size_t x = 0;
        while (x < length) {
          const std::uint8_t count = r.u8();
          if (count > 128) {
            const std::size_t run = count - 128u;
            if (run > length - x) throw Error("run past the end of a scanline");
            const std::uint8_t value = r.u8();
            for (std::size_t i = 0; i < run; ++i)
              out[(x++) * 4 + c] = value;
          } else {
            if (count == 0 || count > length - x) throw Error("invalid run in a scanline");
            const auto literal = r.bytes(count);
            for (std::uint8_t v : literal)
              out[(x++) * 4 + c] = v;
          }
        }
      }
      return;
    }
    r.seek(start);
  }

  // Flat pixels, where 1 1 1 n repeats the previous pixel n times (n shifted by 8 bits more
  // for each repeat that follows directly).
  std::size_t x = 0;
  unsigned shift = 0;
  while (x < length) {
    const auto p = r.bytes(4);
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      if (x == 0) throw Error("run without a pixel to repeat");
      if (shift > 16) throw Error("run past the end of a scanline");
      const std::size_t run = std::size_t{p[3]} << shift;
      if (run > length - x) throw Error("run past the end of a scanline");
      for (std::size_t i = 0; i < run; ++i, ++x)
        std::memcpy(&out[x * 4], &out[(x - 1) * 4], 4);
      shift += 8;
    } else {
      std::memcpy(&out[x * 4], p.data(), 4);
      ++x;
      shift = 0;
    }
  }
}

}  // namespace

DecodedImage decode_hdr(const InputFile& file) {
  const HdrHeader header = read_hdr_header(file);
  const auto [width, height] = header.dimensions;
  check_decoded_size(width, height, PixelLayout::Rgb32F);
  // Every scanline takes at least four bytes, so a file far too short fails before the picture
  // is allocated.
  if (file.size() < header.data_offset + std::uint64_t{header.scanline_count} * 4)
    throw Error("unexpected end of data");
  const std::vector<std::uint8_t> data = file.read_from(header.data_offset);
  ByteReader r(data);
  DecodedImage image = allocate_image(width, height, PixelLayout::Rgb32F);

  // Each scanline runs along the second axis of the resolution line; "-Y" goes from the top
  // down, "+X" from the left.
  const std::uint32_t count = header.scanline_count;
  const std::uint32_t length = header.scanline_length;
  const bool major_reversed = header.x_first ? header.x_reversed : header.y_upward;
  const bool minor_reversed = header.x_first ? header.y_upward : header.x_reversed;
  std::vector<std::uint8_t> scanline(std::size_t{length} * 4);
  auto* out = reinterpret_cast<float*>(image.pixels.data());
  for (std::uint32_t i = 0; i < count; ++i) {
    read_scanline(r, scanline);
    const std::uint32_t major_pos = major_reversed ? count - 1 - i : i;
    for (std::uint32_t j = 0; j < length; ++j) {
      const std::uint32_t minor_pos = minor_reversed ? length - 1 - j : j;
      const std::uint32_t x = header.x_first ? major_pos : minor_pos;
      const std::uint32_t y = header.x_first ? minor_pos : major_pos;
      const std::uint8_t* p = &scanline[std::size_t{j} * 4];
      float* px = out + (std::size_t{y} * width + x) * 3;
      const float scale = p[3] == 0 ? 0.0f : std::ldexp(1.0f, int{p[3]} - 136);
      px[0] = p[0] * scale;
      px[1] = p[1] * scale;
      px[2] = p[2] * scale;
    }
  }
  return image;
}

}  // namespace tw
