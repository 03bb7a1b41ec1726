#pragma once

#include <cstdint>
#include <functional>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// IHDR through libspng, which checks the signature and the field ranges (size limits, bit
// depth and colour type) the same way the decoder does. Its CRC is checked only when the next
// chunk is read, so a damaged IHDR CRC shows at decoding.
Dimensions read_png_dimensions(const InputFile& file);

struct PngChunk {
  char type[4];
  std::uint64_t data_offset;
  std::uint32_t length;
};

// Calls `visit` for each chunk after the signature, in file order, until it returns false, IEND
// is reached, or a chunk runs past the end of the file. Only chunk headers are read.
void walk_png_chunks(const InputFile& file, const std::function<bool(const PngChunk&)>& visit);

}  // namespace tw
