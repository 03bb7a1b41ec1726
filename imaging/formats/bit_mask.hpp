#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace tw {

// One channel of a pixel packed by bit masks (BMP bit fields, uncompressed DDS), scaled to 8
// bits.
class BitMask {
 public:
  BitMask() = default;
  // Refuses a mask with holes or one wider than a pixel of `bits` bits.
  BitMask(std::uint32_t mask, unsigned bits) : mask_(mask) {
    if (mask == 0) return;
    if (bits < 32 && (mask >> bits) != 0) throw Error("bit mask wider than the pixel");
    shift_ = std::countr_zero(mask);
    max_ = mask >> shift_;
    if ((max_ & (max_ + 1)) != 0) throw Error("bit mask is not contiguous");
    width_ = std::popcount(max_);
  }

  bool present() const noexcept { return max_ != 0; }

  // The channel's value in `pixel`, or `absent` when the mask is empty. Narrow channels are
  // widened by repeating their bits, so that all ones gives 255; wide ones keep their top 8 bits.
  std::uint8_t get(std::uint32_t pixel, std::uint8_t absent) const {
    if (max_ == 0) return absent;
    const std::uint32_t value = (pixel & mask_) >> shift_;
    if (width_ >= 8) return static_cast<std::uint8_t>(value >> (width_ - 8));
    std::uint32_t wide = 0;
    int filled = 0;
    while (filled < 8) {
      wide = wide << width_ | value;
      filled += width_;
    }
    return static_cast<std::uint8_t>(wide >> (filled - 8));
  }

 private:
  std::uint32_t mask_ = 0;
  int shift_ = 0;
  std::uint32_t max_ = 0;
  int width_ = 0;
};

}  // namespace tw
