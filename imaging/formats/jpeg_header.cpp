/*
 * Finds a JPEG's frame size by stepping from segment to segment, without decoding any picture
 * data. The walker parses just markers and lengths and hands each segment to a callback, which
 * fetches the payload from the file by offset if it wants it. The size reader passes such a
 * callback, which ends the walk at the first frame header.
 */
#include "imaging/formats/jpeg_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"
#include "imaging/formats/byte_stream.hpp"

namespace tw {

namespace {

bool is_sof(std::uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Baseline, extended, progressive, and their arithmetic-coded forms.
bool is_supported_sof(std::uint8_t m) {
  return m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA;
}

}  // namespace

void walk_jpeg_segments(const InputFile& file,
                        const std::function<bool(const JpegSegment&)>& visit) {
  ByteStream in(file, 0);
  if (need(in.next()) != 0xFF || need(in.next()) != 0xD8) throw Error("not a JPEG file");
  for (;;) {
    std::uint8_t marker = 0;
    // Skip whatever is not a marker; a run of 0xFF is fill, and FF 00 is not a marker.
    while (marker == 0) {
      while (need(in.next()) != 0xFF) {
      }
      do
        marker = need(in.next());
      while (marker == 0xFF);
    }
    if (marker == 0xDA || marker == 0xD9) return;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
    if (marker == 0xD8) throw Error("JPEG file has a second SOI marker");
    const std::uint8_t high = need(in.next());
    const std::uint16_t length = static_cast<std::uint16_t>((high << 8) | need(in.next()));
    if (length < 2) throw Error(fmt::format("JPEG segment {:02X} has a bad length", marker));
    // The stored length counts its own two bytes, so a stored 17 leaves 15 bytes of data.
    const JpegSegment segment{marker, in.position(), std::uint32_t{length} - 2u};
    // Clamping keeps the unsigned subtraction from wrapping when the offset is past the end. In a
    // 100-byte file with data at 90, a length of 10 passes and 11 throws.
    if (segment.length > file.size() - std::min(file.size(), segment.data_offset))
      throw Error("unexpected end of file");
    if (!visit(segment)) return;
    in.seek(segment.data_offset + segment.length);
  }
}

Dimensions read_jpeg_dimensions(const InputFile& file) {
  std::optional<Dimensions> dims;
  walk_jpeg_segments(file, [&](const JpegSegment& segment) {
    if (!is_sof(segment.marker)) return true;
    if (!is_supported_sof(segment.marker))
      throw Error(fmt::format("unsupported JPEG frame type (SOF{})", segment.marker - 0xC0));
    std::uint8_t sof[6];
    if (segment.length < sizeof sof) throw Error("JPEG frame header is too short");
    file.read_exact_at(segment.data_offset, sof);
    const unsigned components = sof[5];
    // Six fixed bytes, then three per component: three components need exactly 15.
    if (components == 0 || segment.length != 6 + 3 * components)
      throw Error("JPEG frame header has a bad length");
    // The header stores height before width, hence the later offset first.
    dims = Dimensions{load_be16(sof + 3), load_be16(sof + 1)};
    return false;
  });
  if (!dims) throw Error("JPEG file has no frame header before its scan");
  return *dims;
}

}  // namespace tw
