#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "imaging/decoded_image.hpp"
#include "imaging/image_dimensions.hpp"
#include "imaging/scale_size.hpp"

namespace tw {

// The picture a scale operation writes: the file decoded upright (load_oriented_image) and
// resized with Lanczos3 to the size scale_size gives for it, or nothing when the picture stays
// as it is. `stored` is the size the file's header gives (the probe's width and height, not
// turned), so the target is known before decoding and a JPEG can be decoded reduced. The file
// is decoded even when nothing changes, so a damaged file fails the same way either way.
// `threads` is the number of threads the resize may use. Errors: those of
// load_oriented_image, and of the resize.
std::optional<DecodedImage> load_scaled_image(const std::filesystem::path& path,
                                              std::uint16_t orientation, Dimensions stored,
                                              const ScaleLimits& limits, unsigned threads);

}  // namespace tw
