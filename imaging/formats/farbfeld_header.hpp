#pragma once

#include <cstdint>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// Pixel data (16-bit big-endian RGBA) starts right after these 16 bytes.
inline constexpr std::uint64_t kFarbfeldHeaderBytes = 16;

struct FarbfeldHeader {
  Dimensions dimensions;
};

FarbfeldHeader read_farbfeld_header(const InputFile& file);

}  // namespace tw
