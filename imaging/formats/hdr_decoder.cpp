#include "imaging/formats/hdr_decoder.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/formats/byte_reader.hpp"

namespace tw {
namespace {

std::string read_line(ByteReader& r) {
  std::string line;
  for (;;) {
    const std::uint8_t c = r.u8();
    if (c == '\n') return line;
    if (line.size() > 4096) throw Error("header line too long");
    line.push_back(static_cast<char>(c));
  }
}

// One axis of the resolution line, such as "-Y 480".
struct Axis {
  char sign = 0;
  char name = 0;
  std::uint32_t size = 0;
};

// Parses "<sign><axis> <size> <sign><axis> <size>".
std::pair<Axis, Axis> parse_resolution(const std::string& line) {
  Axis axes[2];
  std::size_t pos = 0;
  for (Axis& a : axes) {
    while (pos < line.size() && line[pos] == ' ')
      ++pos;
    if (pos + 2 > line.size()) throw Error("invalid resolution line");
    a.sign = line[pos];
    a.name = line[pos + 1];
    pos += 2;
    if ((a.sign != '-' && a.sign != '+') || (a.name != 'X' && a.name != 'Y'))
      throw Error("invalid resolution line");
    while (pos < line.size() && line[pos] == ' ')
      ++pos;
    std::uint64_t size = 0;
    const std::size_t digits = pos;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
      size = size * 10 + (line[pos++] - '0');
      if (size > 0x7fffffff) throw Error("invalid resolution line");
    }
    if (pos == digits || size == 0) throw Error("invalid resolution line");
    a.size = static_cast<std::uint32_t>(size);
  }
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\r'))
    ++pos;
  if (pos != line.size() || axes[0].name == axes[1].name) throw Error("invalid resolution line");
  return {axes[0], axes[1]};
}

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
  const std::vector<std::uint8_t> bytes = file.read_from(0);
  const std::span<const std::uint8_t> data(bytes);
  ByteReader r(data);
  const std::string magic = read_line(r);
  if (magic.rfind("#?", 0) != 0) throw Error("not a Radiance file");
  for (;;) {
    const std::string line = read_line(r);
    if (line.empty()) break;
    if (line.rfind("FORMAT=", 0) == 0 && line != "FORMAT=32-bit_rle_rgbe")
      throw Error(fmt::format("unsupported pixel format \"{}\"", line.substr(7)));
  }
  const auto [major, minor] = parse_resolution(read_line(r));
  const Axis& x_axis = major.name == 'X' ? major : minor;
  const Axis& y_axis = major.name == 'Y' ? major : minor;
  const std::uint32_t width = x_axis.size;
  const std::uint32_t height = y_axis.size;

  check_decoded_size(width, height, PixelLayout::Rgb32F);
  // Every scanline takes at least four bytes, so a file far too short fails before the picture
  // is allocated.
  if (r.remaining() / 4 < major.size) throw Error("unexpected end of data");
  DecodedImage image = allocate_image(width, height, PixelLayout::Rgb32F);

  // Scanlines run along the minor axis; "-Y" goes from the top down, "+X" from the left.
  std::vector<std::uint8_t> scanline(std::size_t{minor.size} * 4);
  auto* out = reinterpret_cast<float*>(image.pixels.data());
  for (std::uint32_t i = 0; i < major.size; ++i) {
    read_scanline(r, scanline);
    const std::uint32_t major_pos =
        (major.sign == (major.name == 'Y' ? '-' : '+')) ? i : major.size - 1 - i;
    for (std::uint32_t j = 0; j < minor.size; ++j) {
      const std::uint32_t minor_pos =
          (minor.sign == (minor.name == 'Y' ? '-' : '+')) ? j : minor.size - 1 - j;
      const std::uint32_t x = major.name == 'X' ? major_pos : minor_pos;
      const std::uint32_t y = major.name == 'Y' ? major_pos : minor_pos;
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
