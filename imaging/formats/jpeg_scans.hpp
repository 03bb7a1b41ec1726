#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tw {

// libjpeg-turbo's own tools refuse progressive files with more scans than this; no encoder
// writes that many, while each scan costs a pass over the whole picture.
inline constexpr std::size_t kMaxJpegScans = 500;

// Each scan makes a pass over every 8 x 8 block of the components it holds, however little data
// it carries, so the scans of one file together may pass over at most this many blocks. An
// ordinary ten-scan photograph makes 8 such passes per 64 pixels (14 without subsampled colour),
// a six-scan grey one 6, so every such picture the size limit admits stays within it (the
// largest, 13,376 x 13,376 grey, makes 16.8 million).
inline constexpr std::uint64_t kMaxJpegScanBlocks = 20'000'000;

// The scans before the end of the image and the blocks they pass over, found by walking the
// marker segments and skipping entropy-coded data the way libjpeg does: each scan counts the
// blocks its components have in the first frame header (none before it), sized as libjpeg sizes
// them. The walk stops at `scan_limit` + 1 scans, so a bomb costs no more than a file just over
// the limit.
struct JpegScanSurvey {
  std::size_t scans = 0;
  std::uint64_t blocks = 0;
};
JpegScanSurvey survey_jpeg_scans(std::span<const std::uint8_t> bytes, std::size_t scan_limit);

// The scans alone, counted up to `limit` + 1.
std::size_t count_jpeg_scans(std::span<const std::uint8_t> bytes, std::size_t limit);

}  // namespace tw
