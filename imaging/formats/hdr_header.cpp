/*
 * Reads the text header of a Radiance picture line by line and turns its resolution line into a
 * size, a scan order and the offset of the pixel data. One stream is read forwards throughout, so
 * the order matters: magic, settings up to the blank line, then the resolution line, after which
 * the stream's position is the data offset. Both axes go through one parser, which consumes its
 * item from the shared text.
 */
#include "imaging/formats/hdr_header.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "imaging/formats/byte_stream.hpp"

namespace tw {

namespace {

struct Axis {
  char name;  // 'X' or 'Y'
  bool plus;
  std::uint32_t size;
};

// One "<sign><axis> <number>" item of the resolution line; `text` is advanced past it.
Axis parse_axis(std::string_view& text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  if (text.size() < 2 || (text[0] != '+' && text[0] != '-') || (text[1] != 'X' && text[1] != 'Y'))
    throw Error("invalid resolution line");
  Axis axis{text[1], text[0] == '+', 0};
  text.remove_prefix(2);
  // A space must part axis and number: "-Y 480" passes, "-Y480" does not.
  if (text.empty() || text.front() != ' ') throw Error("invalid resolution line");
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), axis.size);
  // An empty axis, or one of 2^31 pixels or more, is no picture.
  if (ec != std::errc{} || end == text.data() || axis.size == 0 || axis.size > 0x7fffffff)
    throw Error("invalid resolution line");
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return axis;
}

}  // namespace

HdrHeader read_hdr_header(const InputFile& file) {
  ByteStream in(file, 0);
  const std::string magic = read_header_line(in);
  if (magic.rfind("#?", 0) != 0) throw Error("not a Radiance file");
  for (;;) {
    const std::string line = read_header_line(in);
    if (line.empty()) break;
    // XYZE pixels would need a colour conversion the decoder does not make.
    if (line.rfind("FORMAT=", 0) == 0 && line != "FORMAT=32-bit_rle_rgbe")
      throw Error(fmt::format("unsupported pixel format \"{}\"", line.substr(7)));
  }

  const std::string resolution = read_header_line(in);
  std::string_view text = resolution;
  const Axis first = parse_axis(text);
  const Axis second = parse_axis(text);
  // A carriage return left by a CRLF line end is tolerated; other text after the second axis is an
  // error.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\r'))
    text.remove_prefix(1);
  if (!text.empty() || first.name == second.name) throw Error("invalid resolution line");
  HdrHeader header;
  // For "-Y 480 +X 640" the first axis is Y: 480 scanlines of 640 pixels, dimensions 640 x 480,
  // all three flags false.
  const Axis& x = first.name == 'X' ? first : second;
  const Axis& y = first.name == 'Y' ? first : second;
  header.x_first = first.name == 'X';
  header.x_reversed = !x.plus;
  header.y_upward = y.plus;
  header.scanline_count = first.size;
  header.scanline_length = second.size;
  header.dimensions = {x.size, y.size};
  header.data_offset = in.position();
  return header;
}

}  // namespace tw
