#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "imaging/decoded_image.hpp"
#include "imaging/output_format.hpp"

namespace tw {

// An encoded file, the size of the picture it holds and the quality its bytes were made at.
struct EncodedImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t quality = 0;
};

// Encodes `image` (quality 1..100) as lossy WebP or as AVIF. With `max_kb`, the quality is
// lowered in steps of 5, down to a floor of 40, until the file fits in max_kb x 1024 bytes;
// the attempt at the floor is returned even when it does not fit. Encoder errors end the call.
EncodedImage encode_image(const DecodedImage& image, OutputFormat format, std::uint8_t quality,
                          std::optional<std::uint64_t> max_kb);

// The same, for a caller that needs the picture no more: an AVIF encode frees its pixels as soon
// as they are converted to YUV (29 MiB fewer through the encode of a 9-megapixel RGB picture);
// `image` is left with no pixels. A WebP encode reads the pixels at every attempt and leaves
// them alone.
EncodedImage encode_image(DecodedImage&& image, OutputFormat format, std::uint8_t quality,
                          std::optional<std::uint64_t> max_kb);

// One attempt of the search: the whole file at the given quality.
using EncodeAttempt = std::function<std::vector<std::uint8_t>(std::uint8_t quality)>;

struct SearchResult {
  std::vector<std::uint8_t> bytes;
  std::uint8_t quality = 0;
};

// The target-size search over any encoder. No attempt starts once the calling thread's work has
// been asked to stop (imaging/work_stop.hpp): the stop's error ends the search.
SearchResult search_quality(std::uint8_t quality, std::optional<std::uint64_t> max_kb,
                            const EncodeAttempt& encode);

}  // namespace tw
