#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/decoded_image.hpp"

namespace tw {

// The 8-bit sample the encoders use for a 16-bit one: (v + 128) / 257, rounded down.
inline std::uint8_t sample_from_16(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t{v} + 128) / 257);
}

// The 8-bit sample for a floating-point one: 255 from 1 up and for NaN, otherwise
// max(v, 0) x 255 rounded half away from zero.
std::uint8_t sample_from_float(float v);

// A picture as 8-bit RGB, or 8-bit RGBA when it has alpha, which is what both encoders take.
// 8-bit RGB and RGBA pictures are used in place; any other layout is converted once (grey into
// all three colours, 16-bit and float samples as above).
class Rgb8Pixels {
 public:
  explicit Rgb8Pixels(const DecodedImage& image);
  Rgb8Pixels(const Rgb8Pixels&) = delete;
  Rgb8Pixels& operator=(const Rgb8Pixels&) = delete;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool has_alpha() const { return alpha_; }
  std::size_t channels() const { return alpha_ ? 4 : 3; }
  std::size_t stride() const { return std::size_t{width_} * channels(); }
  const std::uint8_t* data() const { return data_; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  bool alpha_;
  std::unique_ptr<std::uint8_t[]> converted_;
  const std::uint8_t* data_;
};

}  // namespace tw
