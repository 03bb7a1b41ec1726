/*
 * Reads the fixed-size header of a QOI file and checks its fields in turn, throwing Error at the
 * first one that fails; the pixel chunks are not read.
 */
#include "imaging/formats/qoi_header.hpp"

#include <cstring>
#include <string>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"

namespace tw {

namespace {

constexpr std::size_t kHeaderBytes = 14;
constexpr std::size_t kEndMarkerBytes = 8;
// qoi.h refuses pictures of this many pixels or more.
constexpr std::uint32_t kMaxPixels = 400'000'000;

}  // namespace

QoiHeader read_qoi_header(const InputFile& file) {
  if (file.size() < kHeaderBytes + kEndMarkerBytes) throw Error("QOI file is too short");
  std::uint8_t head[kHeaderBytes];
  file.read_exact_at(0, head);
  if (std::memcmp(head, "qoif", 4) != 0) throw Error("not a QOI file");
  QoiHeader header;
  header.dimensions = {load_be32(head + 4), load_be32(head + 8)};
  header.channels = head[12];
  header.colorspace = head[13];
  if (header.channels != 3 && header.channels != 4)
    throw Error("QOI header has a bad channel count");
  if (header.colorspace > 1) throw Error("QOI header has a bad colour space");
  const auto [width, height] = header.dimensions;
  // Dividing avoids a 32-bit overflow in width * height, and the zero test guards the division.
  // With width 20000 the quotient is 20000, so height 19999 passes and 20000 is refused.
  if (width != 0 && height >= kMaxPixels / width) throw Error("QOI image is too large");
  return header;
}

}  // namespace tw
