#include "imaging/formats/qoi_decoder.hpp"

#include <qoi.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace tw {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// qoi.h repeats the last pixel once the chunks run out, so a file with less data than its header
// promises would come back whole. Walks the chunks (without decoding them) and requires that
// they describe exactly width x height pixels, the last one ending where the end marker starts.
void check_pixel_count(std::span<const std::uint8_t> chunks, std::uint64_t expected) {
  std::uint64_t pixels = 0;
  std::size_t at = 0;
  while (at < chunks.size() && pixels < expected) {
    const std::uint8_t tag = chunks[at];
    if (tag == 0xfe) {
      at += 4;  // RGB
      pixels += 1;
    } else if (tag == 0xff) {
      at += 5;  // RGBA
      pixels += 1;
    } else if ((tag & 0xc0) == 0x80) {
      at += 2;  // LUMA
      pixels += 1;
    } else if ((tag & 0xc0) == 0xc0) {
      at += 1;  // RUN
      pixels += (tag & 0x3f) + 1u;
    } else {
      at += 1;  // INDEX, DIFF
      pixels += 1;
    }
  }
  if (pixels < expected || at > chunks.size()) throw Error("QOI data cut off");
  if (pixels > expected || at < chunks.size()) throw Error("QOI data runs past its picture");
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

DecodedImage decode_qoi(std::span<const std::uint8_t> bytes) {
  // qoi.h allocates its own buffer, so the size is checked on the header first.
  if (bytes.size() < 14 || std::memcmp(bytes.data(), "qoif", 4) != 0) throw Error("not a QOI file");
  if (bytes.size() > INT_MAX) throw Error("QOI data too large");
  const std::uint32_t width = be32(bytes.data() + 4);
  const std::uint32_t height = be32(bytes.data() + 8);
  const std::uint8_t channels = bytes[12];
  if (channels != 3 && channels != 4) throw Error("bad QOI channel count");
  const PixelLayout layout = channels == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  check_decoded_size(width, height, layout);

  // qoi.h repeats the last pixel when the data runs out, so a cut-off file would decode
  // "successfully"; every whole file ends with this marker.
  static constexpr std::uint8_t kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (bytes.size() < 14 + sizeof kEnd ||
      std::memcmp(bytes.data() + bytes.size() - sizeof kEnd, kEnd, sizeof kEnd) != 0)
    throw Error("QOI data cut off");
  check_pixel_count(bytes.subspan(14, bytes.size() - 14 - sizeof kEnd),
                    std::uint64_t{width} * height);

  qoi_desc desc{};
  std::unique_ptr<void, FreeDeleter> pixels(
      qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 0));
  if (!pixels) throw Error("corrupt QOI data");
  DecodedImage image = allocate_image(desc.width, desc.height, layout);
  std::memcpy(image.pixels.data(), pixels.get(), image.pixels.size());
  return image;
}

}  // namespace tw
