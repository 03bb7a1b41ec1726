#pragma once

#include <avif/avif.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/encode_samples.hpp"

struct avifImage;

namespace tw {

// The AV1 quantizer index (0..255, lower is better) for a quality of 1..100.
std::uint8_t avif_quantizer_index(std::uint8_t quality);

// libavif 0.11 takes the 0..63 quantizers of libaom's public interface, each standing for one
// 0..255 index (libaom's own table). Picks the one whose index is nearest, the better quality
// on a tie.
int avif_quantizer_from_index(std::uint8_t index);

// The index the alpha plane is always encoded at: what quality 80 gives.
inline constexpr std::uint8_t kAvifAlphaQuantizerIndex = 121;
inline constexpr int kAvifSpeed = 6;

// Threads for one encode: the machine's threads shared out among the workers that may be
// encoding at the same time, at least one.
int avif_thread_count(unsigned hardware_threads, unsigned concurrent_encodes);

// Tiles for one encode, as log2 of the tile rows and columns. Without tiles libaom spreads a
// still picture over its threads only by superblock rows in a wavefront, which leaves most of
// them idle; so up to one tile per thread, none smaller than 512 x 512 on average and at most
// 32, split between the sides by their ratio. One thread gets a single tile. (avifenc's
// --autotiling rule.)
struct AvifTiles {
  int rows_log2 = 0;
  int columns_log2 = 0;
};
AvifTiles avif_tiles(int threads, std::uint32_t width, std::uint32_t height);

// How many encodes may run at once: the engine calls it with its worker count when it starts
// its workers, so that 1 worker gets every CPU and 8 workers on 8 CPUs get one each. 2 until
// told otherwise.
void set_concurrent_encodes(unsigned count);

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned usable_cpu_count();

// The thread count each AVIF encode uses now: the usable CPUs shared out among the concurrent
// encodes.
int avif_encode_threads();

// What libaom holds for each pixel of an encode at our settings, beyond the YUV planes it is
// given: 18 bytes, measured at quality 100 (the most) on one thread and on eight, for colour
// pictures of 4 to 38 megapixels; an alpha plane adds about one more. Besides, a few MiB for
// the encoder and for each of its threads.
inline constexpr std::uint64_t kAvifEncoderBytesPerPixel = 18;
inline constexpr std::uint64_t kAvifEncoderBytes = 16 * 1024 * 1024;
inline constexpr std::uint64_t kAvifEncoderBytesPerThread = 4 * 1024 * 1024;

// The most an encode of a `width` x `height` picture holds: its YUV (and alpha) planes and what
// libaom holds besides on `threads` threads. An AvifSource of a picture for which this passes
// kMaxDecodedBytes is refused ("picture too large to encode as AVIF: ...").
std::uint64_t avif_encode_bytes(std::uint32_t width, std::uint32_t height, bool alpha, int threads);

// The picture converted to YUV once, ready for any number of encodes. The conversion is split
// into bands of whole 2x2 chroma blocks converted on up to `threads` threads; the planes are
// the same as from one conversion of the whole picture.
class AvifSource {
 public:
  explicit AvifSource(const Rgb8Pixels& pixels, int threads = avif_encode_threads());
  ~AvifSource();
  AvifSource(const AvifSource&) = delete;
  AvifSource& operator=(const AvifSource&) = delete;

  const avifImage* image() const { return image_; }

 private:
  avifImage* image_;
};

// What an encode at `quality` hands libavif: speed, threads, and the libaom quantizers (0..63)
// used as both minimum and maximum for colour and for alpha.
struct AvifEncoderSettings {
  int speed;
  int threads;
  int colour_quantizer;
  int alpha_quantizer;
};
AvifEncoderSettings avif_encoder_settings(std::uint8_t quality);

// Encodes with libaom: colour quantizer from `quality`, alpha from kAvifAlphaQuantizerIndex,
// speed 6, straight alpha, no metadata. Errors are "AVIF encoding failed" with libavif's cause.
// One encode at a time spreads over libaom's threads (avif_encode_threads() at least, and the
// CPUs the others leave), whose CPU time it charges to the calling thread's WorkStop; others
// meanwhile encode on their caller's thread, in a file a little different.
std::vector<std::uint8_t> encode_avif(const AvifSource& source, std::uint8_t quality);

}  // namespace tw
