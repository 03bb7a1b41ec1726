#pragma once

#include <cstdint>
#include <functional>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// The canvas size of an extended (VP8X) file, else the frame size of its single VP8 or VP8L
// bitstream, which libwebp reads from the first few dozen bytes.
Dimensions read_webp_dimensions(const InputFile& file);

struct RiffChunk {
  char fourcc[4];
  std::uint64_t data_offset;
  std::uint32_t length;
};

// Calls `visit` for each chunk of the RIFF container, in file order, until it returns false or
// the container (or the file, when shorter) ends. Only chunk headers are read.
void walk_webp_chunks(const InputFile& file, const std::function<bool(const RiffChunk&)>& visit);

}  // namespace tw
