// The Lanczos3 resize over arbitrary small pictures: any layout, any samples (float ones
// include NaN and infinities), any size in and out, one or several threads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/error.hpp"
#include "imaging/resize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const auto layout = static_cast<tw::PixelLayout>(data[0] % 10);
  const std::uint32_t width = data[1] % 64 + 1;
  const std::uint32_t height = data[2] % 64 + 1;
  const std::uint32_t out_width = data[3] % 96 + 1;
  const std::uint32_t out_height = data[4] % 96 + 1;
  const unsigned threads = data[5] % 4 + 1;
  tw::DecodedImage image = tw::allocate_image(width, height, layout);
  const std::size_t available = std::min(image.pixels.size(), size - 6);
  std::memcpy(image.pixels.data(), data + 6, available);
  try {
    const tw::DecodedImage out = tw::resize_lanczos3(image, out_width, out_height, threads);
    if (out.width != out_width || out.height != out_height || out.layout != layout)
      __builtin_trap();
  } catch (const tw::Error&) {
  }
  return 0;
}
