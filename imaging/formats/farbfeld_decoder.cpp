#include "imaging/formats/farbfeld_decoder.hpp"

#include <cstring>

#include "base/error.hpp"
#include "imaging/formats/byte_reader.hpp"

namespace tw {

DecodedImage decode_farbfeld(const InputFile& file) {
  const std::vector<std::uint8_t> bytes = file.read_from(0);
  const std::span<const std::uint8_t> data(bytes);
  ByteReader r(data);
  if (std::memcmp(r.bytes(8).data(), "farbfeld", 8) != 0) throw Error("not a Farbfeld file");
  const std::uint32_t width = r.u32be();
  const std::uint32_t height = r.u32be();
  if (width == 0 || height == 0) throw Error("image has no pixels");
  check_decoded_size(width, height, PixelLayout::Rgba16);
  const auto samples = r.bytes(std::uint64_t{width} * height * 8);

  DecodedImage image = allocate_image(width, height, PixelLayout::Rgba16);
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const std::uint16_t v = load_be16(samples.data() + i * 2);
    std::memcpy(image.pixels.data() + i * 2, &v, 2);
  }
  return image;
}

}  // namespace tw
