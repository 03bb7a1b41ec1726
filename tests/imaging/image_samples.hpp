/*
 * Widens one pixel's samples to double, so 8-bit, 16-bit and float pictures compare alike.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/decoded_image.hpp"

namespace tw::testing {

// The channels of the pixel at (x, y) as numbers, whatever the sample type.
inline std::vector<double> pixel_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t channels = channel_count(image.layout);
  const std::size_t sample = bytes_per_sample(image.layout);
  // Rows are packed without padding and x, y go unchecked: (2, 1) in a 5-wide Rgb16 picture starts
  // at (5 + 2) * 3 * 2 = byte 42.
  const std::uint8_t* p =
      image.pixels.data() + (std::size_t{y} * image.width + x) * channels * sample;
  std::vector<double> out;
  for (std::size_t c = 0; c < channels; ++c, p += sample) {
    if (sample == 1) {
      out.push_back(*p);
    } else if (sample == 2) {
      std::uint16_t v;
      // Copied because p may not be aligned for a wider type.
      std::memcpy(&v, p, 2);
      out.push_back(v);
    } else {
      float v;
      std::memcpy(&v, p, 4);
      out.push_back(v);
    }
  }
  return out;
}

}  // namespace tw::testing
