#pragma once

#include <cstdint>

#include "imaging/image_format.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// Width and height of the picture as its header stores them.
struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Dimensions&) const = default;
};

// Reads only the header of `file`, never pixel data. Throws Error when the format has no header
// reader (AVIF) or the header is damaged; a picture with no pixels (zero width or height) is
// refused too, since no decoder produces one.
Dimensions read_dimensions(ImageFormat format, const InputFile& file);

}  // namespace tw
