#pragma once

#include <cstdint>

#include "imaging/decoded_image.hpp"

namespace tw {

// Resamples `image` to `width` x `height` with a separable Lanczos3 filter (a = 3, widened by
// the reduction factor when shrinking), weights normalised per output pixel and the picture's
// edge pixels repeated beyond its border. The layout is kept. Colour is filtered premultiplied
// by alpha, so fully transparent pixels lend no colour to their neighbours. Integer samples are
// rounded and clamped to their range; float colour keeps the filter's overshoot, float alpha is
// clamped to 0..1.
//
// The work is split into bands of output rows spread over `threads` threads (at least one,
// the calling thread included), fewer when their scratch space would not fit `limit`.
//
// `limit` bounds the bytes held at once: `image` (which the caller holds throughout), the
// result and the resize's own working memory, all sized before anything is allocated. Throws
// Error for a zero width or height, or when even one thread would not fit the limit.
DecodedImage resize_lanczos3(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                             unsigned threads = 1, std::uint64_t limit = kMaxDecodedBytes);

}  // namespace tw
