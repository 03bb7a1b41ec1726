#include "imaging/encode_samples.hpp"

#include <algorithm>

namespace tw {

std::uint8_t sample_from_float(float v) {
  if (!(v < 1.0f)) return 255;  // also NaN
  // The float product as it is; adding one half in double is exact, so truncating rounds
  // halves away from zero without a call into libm.
  const float scaled = std::max(v, 0.0f) * 255.0f;
  return static_cast<std::uint8_t>(static_cast<double>(scaled) + 0.5);
}

namespace {

inline std::uint8_t sample_from_8(std::uint8_t v) {
  return v;
}

// Written per sample type and channel count so that the loops stay simple enough for the
// compiler to unroll and vectorise.
template <class Sample, std::size_t InChannels, std::uint8_t (*ToByte)(Sample)>
void convert(const std::uint8_t* raw, std::size_t pixels, std::uint8_t* out) {
  const auto* in = reinterpret_cast<const Sample*>(raw);
  if constexpr (InChannels >= 3) {
    for (std::size_t i = 0; i < pixels * InChannels; ++i)
      out[i] = ToByte(in[i]);
  } else {
    for (std::size_t i = 0; i < pixels; ++i, in += InChannels) {
      const std::uint8_t grey = ToByte(in[0]);
      *out++ = grey;
      *out++ = grey;
      *out++ = grey;
      if constexpr (InChannels == 2) *out++ = ToByte(in[1]);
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
  // Every byte is written below, so the buffer is not zeroed first.
  converted_ = std::make_unique_for_overwrite<std::uint8_t[]>(pixels * channels());
  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* out = converted_.get();
  switch (image.layout) {
    case PixelLayout::L8:
      convert<std::uint8_t, 1, sample_from_8>(in, pixels, out);
      break;
    case PixelLayout::La8:
      convert<std::uint8_t, 2, sample_from_8>(in, pixels, out);
      break;
    case PixelLayout::L16:
      convert<std::uint16_t, 1, sample_from_16>(in, pixels, out);
      break;
    case PixelLayout::La16:
      convert<std::uint16_t, 2, sample_from_16>(in, pixels, out);
      break;
    case PixelLayout::Rgb16:
      convert<std::uint16_t, 3, sample_from_16>(in, pixels, out);
      break;
    case PixelLayout::Rgba16:
      convert<std::uint16_t, 4, sample_from_16>(in, pixels, out);
      break;
    case PixelLayout::Rgb32F:
      convert<float, 3, sample_from_float>(in, pixels, out);
      break;
    case PixelLayout::Rgba32F:
      convert<float, 4, sample_from_float>(in, pixels, out);
      break;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      break;  // used in place above
  }
  data_ = converted_.get();
}

}  // namespace tw
