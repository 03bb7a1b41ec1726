#include "imaging/encode_avif.hpp"

#include <avif/avif.h>
#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "imaging/decoded_image.hpp"
#include "imaging/thread_cpu.hpp"
#include "imaging/work_stop.hpp"

// Choices left to us: 8-bit 4:2:0 (the usual form for photographs, and the quicker encode);
// full range; the BT.601 matrix written into the file (libavif would apply BT.601 to an
// "unspecified" matrix anyway, but only hands the conversion to libyuv, about ten times faster
// than its own, when the matrix is named, and a named matrix leaves decoders nothing to guess);
// no tiling. An opaque picture is handed
// over as RGB, which gives the same file as RGBA with alpha 255 everywhere (libavif leaves out
// an alpha plane that is fully opaque) without the extra conversion.

namespace tw {

namespace {

// libaom's mapping from its 0..63 quantizer to the 0..255 index (av1/av1_cx_iface.c).
constexpr int kQuantizerToIndex[64] = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,
    64,  68,  72,  76,  80,  84,  88,  92,  96,  100, 104, 108, 112, 116, 120, 124,
    128, 132, 136, 140, 144, 148, 152, 156, 160, 164, 168, 172, 176, 180, 184, 188,
    192, 196, 200, 204, 208, 212, 216, 220, 224, 228, 232, 236, 240, 244, 249, 255,
};

std::atomic<unsigned> g_concurrent_encodes{2};

// Held by the one encode that spreads over libaom's threads.
std::mutex g_spread_encode;
// Encodes running on their caller's thread alone meanwhile.
std::atomic<int> g_encoding_alone{0};

// Counts an encode among those running alone for its life.
class AlonePass {
 public:
  explicit AlonePass(bool alone) : alone_(alone) {
    if (alone_) ++g_encoding_alone;
  }
  ~AlonePass() {
    if (alone_) --g_encoding_alone;
  }
  AlonePass(const AlonePass&) = delete;
  AlonePass& operator=(const AlonePass&) = delete;

 private:
  const bool alone_;
};

[[noreturn]] void fail(avifResult result, const avifDiagnostics* diag) {
  std::string cause = avifResultToString(result);
  if (diag != nullptr && diag->error[0] != '\0') cause = fmt::format("{} ({})", cause, diag->error);
  throw Error(std::move(cause)).context("AVIF encoding failed");
}

struct EncoderDestroy {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct RwDataFree {
  void operator()(avifRWData* data) const { avifRWDataFree(data); }
};

}  // namespace

std::uint8_t avif_quantizer_index(std::uint8_t quality) {
  const float p = static_cast<float>(quality) / 100.0f;
  float x;
  if (p >= 0.82f)
    x = (1.0f - p) * 2.6f;
  else if (p > 0.25f)
    x = std::fma(-0.5f, p, 0.875f);
  else
    x = 1.0f - p;
  return static_cast<std::uint8_t>(std::clamp(std::round(x * 255.0f), 0.0f, 255.0f));
}

int avif_quantizer_from_index(std::uint8_t index) {
  int best = 0;
  for (int q = 1; q < 64; ++q)
    if (std::abs(kQuantizerToIndex[q] - index) < std::abs(kQuantizerToIndex[best] - index))
      best = q;
  return best;
}

int avif_thread_count(unsigned hardware_threads, unsigned concurrent_encodes) {
  return static_cast<int>(std::max(1u, hardware_threads / std::max(1u, concurrent_encodes)));
}

namespace {

int floor_log2(std::uint64_t n) {
  int log2 = 0;
  while (n > 1) {
    n >>= 1;
    ++log2;
  }
  return log2;
}

}  // namespace

AvifTiles avif_tiles(int threads, std::uint32_t width, std::uint32_t height) {
  if (threads < 2 || width == 0 || height == 0) return {};
  constexpr std::uint64_t kMinTileArea = 512 * 512;
  constexpr std::uint64_t kMaxTiles = 32;
  const std::uint64_t area = std::uint64_t{width} * height;
  const std::uint64_t tiles = std::min<std::uint64_t>(
      {(area + kMinTileArea - 1) / kMinTileArea, kMaxTiles, static_cast<std::uint64_t>(threads)});
  const int tiles_log2 = floor_log2(tiles);
  // The longer side takes the extra splits its ratio asks for; the rest are shared out, the
  // longer side taking the odd one.
  const std::uint32_t longer = std::max(width, height);
  const std::uint32_t shorter = std::min(width, height);
  const int shorter_log2 = std::max(0, tiles_log2 - floor_log2(longer / shorter)) / 2;
  const int longer_log2 = tiles_log2 - shorter_log2;
  return width >= height ? AvifTiles{shorter_log2, longer_log2}
                         : AvifTiles{longer_log2, shorter_log2};
}

void set_concurrent_encodes(unsigned count) {
  g_concurrent_encodes = std::max(1u, count);
}

unsigned usable_cpu_count() {
  // The CPUs this process may run on, which a container or taskset can make fewer than the
  // machine's.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

int avif_encode_threads() {
  return avif_thread_count(usable_cpu_count(), g_concurrent_encodes.load());
}

namespace {

struct ImageDestroy {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using ImagePtr = std::unique_ptr<avifImage, ImageDestroy>;

// Converts rows [top, top + rows) of `pixels` into the same rows of `whole`'s planes, through an
// image header that borrows those planes.
avifResult convert_band(const Rgb8Pixels& pixels, avifImage* whole, std::uint32_t top,
                        std::uint32_t rows) {
  ImagePtr band(avifImageCreateEmpty());
  if (!band) return AVIF_RESULT_OUT_OF_MEMORY;
  band->width = whole->width;
  band->height = rows;
  band->depth = whole->depth;
  band->yuvFormat = whole->yuvFormat;
  band->yuvRange = whole->yuvRange;
  band->matrixCoefficients = whole->matrixCoefficients;
  band->colorPrimaries = whole->colorPrimaries;
  band->transferCharacteristics = whole->transferCharacteristics;
  for (int c = AVIF_CHAN_Y; c <= AVIF_CHAN_V; ++c) {
    const std::uint32_t plane_top = c == AVIF_CHAN_Y ? top : top / 2;  // 4:2:0
    band->yuvPlanes[c] = whole->yuvPlanes[c] + std::size_t{plane_top} * whole->yuvRowBytes[c];
    band->yuvRowBytes[c] = whole->yuvRowBytes[c];
  }
  if (whole->alphaPlane != nullptr) {
    band->alphaPlane = whole->alphaPlane + std::size_t{top} * whole->alphaRowBytes;
    band->alphaRowBytes = whole->alphaRowBytes;
  }
  band->imageOwnsYUVPlanes = AVIF_FALSE;
  band->imageOwnsAlphaPlane = AVIF_FALSE;

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, band.get());
  rgb.format = pixels.has_alpha() ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  rgb.alphaPremultiplied = AVIF_FALSE;
  // libavif only reads the pixels; they are used where they are.
  rgb.pixels = const_cast<std::uint8_t*>(pixels.data()) + std::size_t{top} * pixels.stride();
  rgb.rowBytes = static_cast<std::uint32_t>(pixels.stride());
  const avifResult result = avifImageRGBToYUV(band.get(), &rgb);
  // The planes belong to `whole`; the header must not free them.
  for (auto& plane : band->yuvPlanes)
    plane = nullptr;
  band->alphaPlane = nullptr;
  return result;
}

}  // namespace

std::uint64_t avif_encode_bytes(std::uint32_t width, std::uint32_t height, bool alpha,
                                int threads) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Twice the pixels of the YUV planes (4:2:0: one luma sample and half a chroma one a pixel)
  // and of the alpha plane, with libaom's own buffers for each.
  const std::uint64_t halves = 2 * kAvifEncoderBytesPerPixel + 3 + (alpha ? 2 + 2 : 0);
  return pixels * halves / 2 + kAvifEncoderBytes +
         kAvifEncoderBytesPerThread * static_cast<std::uint64_t>(std::max(threads, 1));
}

AvifSource::AvifSource(const Rgb8Pixels& pixels, int threads) : image_(nullptr) {
  // libaom cannot be stopped once it encodes, nor does it check what it allocates: an encode
  // whose memory would pass the limit is refused before the first plane exists.
  if (avif_encode_bytes(pixels.width(), pixels.height(), pixels.has_alpha(),
                        avif_encode_threads()) > kMaxDecodedBytes)
    throw Error(fmt::format("picture too large to encode as AVIF: {}x{} needs more than {} bytes",
                            pixels.width(), pixels.height(), kMaxDecodedBytes))
        .context("AVIF encoding failed");
  image_ = avifImageCreate(pixels.width(), pixels.height(), 8, AVIF_PIXEL_FORMAT_YUV420);
  if (image_ == nullptr) throw Error("out of memory").context("AVIF encoding failed");
  ImagePtr owner(image_);
  image_->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  avifResult result =
      avifImageAllocatePlanes(image_, pixels.has_alpha() ? AVIF_PLANES_ALL : AVIF_PLANES_YUV);
  if (result != AVIF_RESULT_OK) fail(result, nullptr);

  // libavif 0.11 converts RGB to YUV on one thread; the rows are shared out. Bands start on even
  // rows so that no 2x2 chroma block is split.
  const std::uint32_t height = pixels.height();
  const auto bands = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(threads, 1, std::max<std::uint32_t>(1, height / 64)));
  const std::uint32_t band_rows = ((height + bands - 1) / bands + 1) & ~1u;
  std::vector<avifResult> results(bands, AVIF_RESULT_OK);
  {
    // The helpers' CPU time goes to the calling thread's work.
    const WorkStop* const stop = current_work_stop();
    std::vector<std::jthread> workers;
    for (std::uint32_t b = 1; b < bands; ++b) {
      const std::uint32_t top = b * band_rows;
      if (top >= height) break;
      workers.emplace_back([&, b, top] {
        const HelperCpuCharge charge(stop);
        results[b] = convert_band(pixels, image_, top, std::min(band_rows, height - top));
      });
    }
    results[0] = convert_band(pixels, image_, 0, std::min(band_rows, height));
  }
  for (const avifResult r : results)
    if (r != AVIF_RESULT_OK) fail(r, nullptr);
  owner.release();
}

AvifSource::~AvifSource() {
  avifImageDestroy(image_);
}

AvifEncoderSettings avif_encoder_settings(std::uint8_t quality) {
  return {kAvifSpeed, avif_encode_threads(),
          avif_quantizer_from_index(avif_quantizer_index(quality)),
          avif_quantizer_from_index(kAvifAlphaQuantizerIndex)};
}

std::vector<std::uint8_t> encode_avif(const AvifSource& source, std::uint8_t quality) {
  const AvifEncoderSettings settings = avif_encoder_settings(quality);
  // libaom's threads carry no mark of the encode they work for, so one encode at a time may have
  // them: the threads of libaom that end meanwhile are then its own, and their CPU time goes to
  // its work. An encode that finds them taken runs on its caller's thread alone, on that
  // thread's clock, and the one that spreads takes the CPUs those leave it (the workers' share
  // at least). The tiles stay as the share gives them: libaom writes the same file on any
  // number of threads but one.
  std::unique_lock<std::mutex> spread(g_spread_encode, std::defer_lock);
  if (settings.threads > 1) spread.try_lock();
  const AlonePass alone(!spread.owns_lock());
  const int threads = spread.owns_lock()
                          ? std::max(settings.threads,
                                     static_cast<int>(usable_cpu_count()) - g_encoding_alone.load())
                          : 1;
  // libaom's threads end before the encode returns, their time with them, so what they used is
  // what the process's ended threads gained meanwhile, less what our own helpers (of other work)
  // had used as they ended. Charged once the encoder, and any thread it kept, is gone.
  class ChargeThreads {
   public:
    explicit ChargeThreads(const WorkStop* stop) : stop_(stop) {
      if (stop_ != nullptr) known_ = ended(before_);
    }
    ~ChargeThreads() {
      std::chrono::nanoseconds after{0};
      if (known_ && ended(after)) stop_->charge(after - before_);
    }
    ChargeThreads(const ChargeThreads&) = delete;
    ChargeThreads& operator=(const ChargeThreads&) = delete;

   private:
    static bool ended(std::chrono::nanoseconds& out) {
      const std::optional<std::chrono::nanoseconds> ended = ended_threads_cpu_time();
      if (!ended) return false;
      out = *ended - ended_helpers_cpu_time();
      return true;
    }
    const WorkStop* const stop_;
    bool known_ = false;
    std::chrono::nanoseconds before_{0};
  } const charge_threads(threads > 1 ? current_work_stop() : nullptr);
  std::unique_ptr<avifEncoder, EncoderDestroy> encoder(avifEncoderCreate());
  if (!encoder) throw Error("out of memory").context("AVIF encoding failed");
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  encoder->speed = settings.speed;
  encoder->maxThreads = threads;
  const AvifTiles tiles =
      avif_tiles(settings.threads, source.image()->width, source.image()->height);
  encoder->tileRowsLog2 = tiles.rows_log2;
  encoder->tileColsLog2 = tiles.columns_log2;
  encoder->minQuantizer = encoder->maxQuantizer = settings.colour_quantizer;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = settings.alpha_quantizer;

  avifRWData output = AVIF_DATA_EMPTY;
  const avifResult result = avifEncoderWrite(encoder.get(), source.image(), &output);
  if (result != AVIF_RESULT_OK) fail(result, &encoder->diag);
  std::unique_ptr<avifRWData, RwDataFree> owner(&output);
  return {output.data, output.data + output.size};
}

}  // namespace tw
