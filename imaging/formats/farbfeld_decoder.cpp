/*
 * Decodes a Farbfeld picture in one pass: header, size checks, then a bulk read whose big-endian
 * samples are rewritten in the machine's own byte order.
 */
#include "imaging/formats/farbfeld_decoder.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"
#include "imaging/formats/farbfeld_header.hpp"
#include "imaging/image_dimensions.hpp"

namespace tw {

DecodedImage decode_farbfeld(const InputFile& file) {
  const FarbfeldHeader header = read_farbfeld_header(file);
  const auto [width, height] = header.dimensions;
  if (width == 0 || height == 0) throw Error("image has no pixels");
  check_decoded_size(width, height, PixelLayout::Rgba16);
  const std::uint64_t size = std::uint64_t{width} * height * 8;
  // A cut-off file fails here, before either buffer is allocated; extra bytes at the end are
  // accepted. A 2 x 3 picture needs 16 + 48 = 64 bytes.
  if (file.size() < kFarbfeldHeaderBytes + size) throw Error("unexpected end of data");
  std::vector<std::uint8_t> samples(size);
  file.read_exact_at(kFarbfeldHeaderBytes, samples);

  DecodedImage image = allocate_image(width, height, PixelLayout::Rgba16);
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const std::uint16_t v = load_be16(samples.data() + i * 2);
    std::memcpy(image.pixels.data() + i * 2, &v, 2);
  }
  return image;
}

}  // namespace tw
