#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw {

enum class PixelLayout {
  L8,
  La8,
  Rgb8,
  Rgba8,
  L16,
  La16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F,
};

std::size_t channel_count(PixelLayout layout);
std::size_t bytes_per_sample(PixelLayout layout);
inline std::size_t bytes_per_pixel(PixelLayout layout) {
  return channel_count(layout) * bytes_per_sample(layout);
}
bool has_alpha(PixelLayout layout);

// Decoded pictures larger than this many bytes are refused before anything is allocated.
inline constexpr std::uint64_t kMaxDecodedBytes = 536'870'912;

// A fully decoded picture. Rows run top to bottom, pixels left to right, channels in the
// layout's order; samples are stored in native byte order, `pixels` holding them as raw bytes
// (16-bit samples as uint16_t, float samples as float).
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  std::vector<std::uint8_t> pixels;

  std::size_t row_bytes() const { return std::size_t{width} * bytes_per_pixel(layout); }
};

// Throws Error("decoded image too large ...") when width x height x bytes per pixel, computed in
// 64 bits, exceeds kMaxDecodedBytes.
void check_decoded_size(std::uint32_t width, std::uint32_t height, PixelLayout layout);

// A picture of the given size with its pixel buffer allocated (after the size check).
DecodedImage allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout);

}  // namespace tw
