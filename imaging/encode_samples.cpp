#include "imaging/encode_samples.hpp"

#include <cmath>
#include <cstring>

namespace tw {

std::uint8_t sample_from_float(float v) {
  if (!(v < 1.0f)) return 255;  // also NaN
  return static_cast<std::uint8_t>(std::round(std::max(v, 0.0f) * 255.0f));
}

namespace {

template <class Sample, class ToByte>
void convert(const std::uint8_t* raw, std::size_t pixels, std::size_t in_channels, bool alpha,
             std::uint8_t* out, ToByte to_byte) {
  const bool grey = in_channels <= 2;
  for (std::size_t i = 0; i < pixels; ++i) {
    Sample s[4];
    std::memcpy(s, raw + i * in_channels * sizeof(Sample), in_channels * sizeof(Sample));
    if (grey) {
      const std::uint8_t g = to_byte(s[0]);
      *out++ = g;
      *out++ = g;
      *out++ = g;
      if (alpha) *out++ = to_byte(s[1]);
    } else {
      for (std::size_t c = 0; c < in_channels; ++c)
        *out++ = to_byte(s[c]);
    }
  }
}

}  // namespace

Rgb8Pixels::Rgb8Pixels(const DecodedImage& image)
    : width_(image.width),
      height_(image.height),
      alpha_(tw::has_alpha(image.layout)),
      data_(image.pixels.data()) {
  if (image.layout == PixelLayout::Rgb8 || image.layout == PixelLayout::Rgba8) return;
  const std::size_t pixels = std::size_t{width_} * height_;
  converted_.resize(pixels * channels());
  const std::size_t in_channels = channel_count(image.layout);
  const std::uint8_t* raw = image.pixels.data();
  switch (bytes_per_sample(image.layout)) {
    case 1:
      convert<std::uint8_t>(raw, pixels, in_channels, alpha_, converted_.data(),
                            [](std::uint8_t v) { return v; });
      break;
    case 2:
      convert<std::uint16_t>(raw, pixels, in_channels, alpha_, converted_.data(), sample_from_16);
      break;
    default:
      convert<float>(raw, pixels, in_channels, alpha_, converted_.data(), sample_from_float);
      break;
  }
  data_ = converted_.data();
}

}  // namespace tw
