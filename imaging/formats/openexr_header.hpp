#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// The size of the first part's data window (the pixels the file stores), read through
// OpenEXR's header parser; the display window plays no part.
Dimensions read_openexr_dimensions(const InputFile& file);

// OpenEXR's readers parse every part's header before the first can be used, at a cost that grows
// faster than the number of parts (50,000 parts of one pixel took seconds); only part 0 is ever
// read here.
inline constexpr std::size_t kMaxOpenExrParts = 128;

// OpenEXR's C core looks through a header's attributes for each one it adds, at a cost that
// grows with the square of their number (80,000 in a 1.2 MB file took 18 s, in one call no
// budget can stop). Counted over all headers, so that the most parts allowed, each with a
// generous set of metadata, still fit.
inline constexpr std::size_t kMaxOpenExrAttributes = 8192;

// Walks the file's headers before OpenEXR reads them: throws Error("OpenEXR file has more than 128
// parts") past kMaxOpenExrParts, reading no further than the header after the last one allowed,
// Error("OpenEXR attribute runs past the end of the file") for an attribute whose size does, and
// Error("OpenEXR header names an attribute twice") for a header that does, and Error("OpenEXR
// file has more than 8192 attributes") past kMaxOpenExrAttributes.
// A header the walk cannot follow otherwise is left to OpenEXR to refuse.
void check_openexr_headers(const InputFile& file);
void check_openexr_headers(std::span<const std::uint8_t> bytes);

}  // namespace tw
