#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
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

// Decoders, the resize and the orientation spend a little on every row whatever its width, so
// against the limit a row counts as at least this many bytes: a picture of narrow rows may have
// at most 2,097,152 of them (one pixel wide and 400 million rows high held a decoder for 30 s).
inline constexpr std::uint64_t kMinRowCost = 256;

// An allocator whose value-less construction leaves bytes as they are, so that growing a pixel
// buffer does not write every byte before a decoder writes it again. resize(n, 0) and every
// other way of giving a value still initialise.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// Pixel bytes. resize(n) leaves new bytes uninitialised; resize(n, 0) zeroes them.
using PixelBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// A fully decoded picture. Rows run top to bottom, pixels left to right, channels in the
// layout's order; samples are stored in native byte order, `pixels` holding them as raw bytes
// (16-bit samples as uint16_t, float samples as float).
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  PixelBytes pixels;

  std::size_t row_bytes() const { return std::size_t{width} * bytes_per_pixel(layout); }
};

// A picture decoded at a reduced size: each side is the file's own divided by `reduction`
// (1, 2, 4 or 8) and rounded up.
struct ReducedImage {
  DecodedImage image;
  std::uint32_t reduction = 1;
};

// Throws Error("decoded image too large ...") when width x height x bytes per pixel, computed in
// 64 bits, exceeds kMaxDecodedBytes. `working` is what the decoder holds besides the picture at
// the same time (a row or tile buffer): the limit bounds the decoder's total, not each buffer.
// Throws Error("decoded image has too many rows ...") when its rows, each counted as at least
// kMinRowCost bytes, come to more than the limit.
void check_decoded_size(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                        std::uint64_t working = 0);

// A picture of the given size with its pixel buffer allocated (after the size check) and every
// byte zero, which decoders that leave areas alone (a GIF frame smaller than its screen) rely on.
DecodedImage allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout);

// The same with the bytes left as the allocator gives them, for a caller that writes every
// byte before anything reads one (or throws): a 9-megapixel picture is spared a 27 MB fill.
DecodedImage allocate_image_for_overwrite(std::uint32_t width, std::uint32_t height,
                                          PixelLayout layout);

}  // namespace tw
