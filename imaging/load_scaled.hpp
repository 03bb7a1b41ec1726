#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "imaging/decoded_image.hpp"
#include "imaging/image_dimensions.hpp"
#include "imaging/scale_size.hpp"

namespace tw {

// The picture a scale operation writes: the file decoded (load_oriented_image), resized with
// Lanczos3 to the size scale_size gives for its upright picture, then turned upright; or nothing
// when the picture stays as it is. `stored` is the size the file's header gives (the probe's
// width and height, not turned), so the target is known before decoding and a JPEG can be
// decoded reduced. The file is decoded even when nothing changes, so a damaged file fails the
// same way either way. `threads` is the number of threads the resize may use.
//
// The decoded picture is never copied: the resize reads it as stored and only its result is
// turned, so the path holds at most the decoded picture, the result and the resize's working
// memory, within the decoded-size limit together. Errors: those of load_oriented_image, and of
// the resize (a picture whose resize does not fit beside it).
std::optional<DecodedImage> load_scaled_image(const std::filesystem::path& path,
                                              std::uint16_t orientation, Dimensions stored,
                                              const ScaleLimits& limits, unsigned threads);

// The scale step for a picture already decoded and upright: resized with Lanczos3 to the size
// scale_size gives, or nothing when it stays as it is. Errors: the resize's.
std::optional<DecodedImage> scale_picture(const DecodedImage& upright, const ScaleLimits& limits,
                                          unsigned threads);

}  // namespace tw
