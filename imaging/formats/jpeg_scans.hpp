#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tw {

// libjpeg-turbo's own tools refuse progressive files with more scans than this; no encoder
// writes that many, while each scan costs a pass over the whole picture.
inline constexpr std::size_t kMaxJpegScans = 500;

// The number of start-of-scan markers before the end of the image, found by walking the marker
// segments and skipping entropy-coded data the way libjpeg does. Counting stops at `limit` + 1,
// so a bomb costs no more than a file just over the limit.
std::size_t count_jpeg_scans(std::span<const std::uint8_t> bytes, std::size_t limit);

}  // namespace tw
