// Decoding, orientation, encoding and the target-size search on 3840x2400 photographs.
// Run bench/make_corpus.sh first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/encode_avif.hpp"
#include "imaging/encode_samples.hpp"
#include "imaging/encode_webp.hpp"
#include "imaging/orientation.hpp"

namespace tw {
namespace {

// The corpus directory is a macro fixed at compile time, so the same binary looks in the same
// place wherever it is started.
std::string corpus(const std::string& name) {
  return std::string(TIDEWELL_BENCH_CORPUS) + "/" + name;
}

// Decoded once per process and shared by the encoding benchmarks.
const DecodedImage& decoded(const std::string& name) {
  // A map keeps its elements in place when others are added, so references handed out earlier stay
  // valid. There is no lock: the benchmarks have to call this from one thread.
  static std::map<std::string, DecodedImage> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, load_oriented_image(corpus(name), 1)).first;
  return it->second;
}

// Reports megapixels per second. The counter holds the pixels of all iterations and kIsRate
// divides them by the elapsed time: a 3840x2400 picture is 9.216 Mpx, so 10 iterations in 2 s give
// 46.08. Call it after the timing loop, when state.iterations() has its final count.
void set_pixels(benchmark::State& state, const DecodedImage& image) {
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(image.width) * image.height / 1e6 * state.iterations(),
                         benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state, const char* file) {
  for (auto _ : state) {
    // Loads through load_oriented_image rather than decoded(), whose cache would leave nothing but
    // a lookup to time after the first pass.
    DecodedImage image = load_oriented_image(corpus(file), 1);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  // The cached copy is needed here just for its dimensions. The first call for a file decodes it
  // once more, but outside the timed loop.
  set_pixels(state, decoded(file));
}
// The second argument becomes part of the benchmark's name, as in BM_Decode/jpeg, which is what
// --benchmark_filter matches; the rest are passed to the function.
BENCHMARK_CAPTURE(BM_Decode, jpeg, "photo.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, grey_jpeg, "grey.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, png_rgba8, "photo.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, png_rgba16, "photo16.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, webp, "photo.webp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, tiff_lzw, "photo.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, gif, "photo.gif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, openexr, "photo.exr")->Unit(benchmark::kMillisecond);

// The transform alone, on the decoded 8-bit RGB photograph.
void BM_Orient(benchmark::State& state) {
  // Fetched before the loop, so that a first decode is not counted as orientation time.
  const DecodedImage& image = decoded("photo.jpg");
  const auto orientation = static_cast<std::uint16_t>(state.range(0));
  // Orientations 5 to 8 swap width and height but keep the number of pixels, so a buffer of the
  // input's size fits every case. Allocating it once keeps the allocation out of the timing.
  std::vector<std::uint8_t> out(image.pixels.size());
  for (auto _ : state) {
    orient_pixels(image.pixels, image.width, image.height, bytes_per_pixel(image.layout),
                  orientation, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(image.pixels.size()) * state.iterations());
}
// One run for each EXIF orientation from 1 to 8; 1 leaves the picture as it is and serves as the
// baseline for the others.
BENCHMARK(BM_Orient)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);

// Orientation 6 on a grey and on a float picture (1- and 16-byte pixels).
void BM_OrientLayouts(benchmark::State& state, PixelLayout layout) {
  // The photograph lends only its width and height; the picture that is turned gets its storage
  // from allocate_image in the wanted layout.
  const DecodedImage& photo = decoded("photo.jpg");
  const DecodedImage image = allocate_image(photo.width, photo.height, layout);
  std::vector<std::uint8_t> out(image.pixels.size());
  for (auto _ : state) {
    orient_pixels(image.pixels, image.width, image.height, bytes_per_pixel(layout), 6, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput is in bytes, so the layouts differ in work per picture: at 3840x2400 the grey one
  // has 9,216,000 bytes and the float one 147,456,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(image.pixels.size()) * state.iterations());
}
BENCHMARK_CAPTURE(BM_OrientLayouts, grey8_6, PixelLayout::L8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OrientLayouts, rgba_float_6, PixelLayout::Rgba32F)
    ->Unit(benchmark::kMillisecond);

// The conversion to 8-bit RGB(A) that grey, 16-bit and float pictures go through before encoding.
void BM_ToRgb8(benchmark::State& state, const char* file) {
  const DecodedImage& image = decoded(file);
  for (auto _ : state) {
    // Constructed inside the loop, so each pass converts afresh and also pays for releasing the
    // result.
    const Rgb8Pixels pixels(image);
    benchmark::DoNotOptimize(pixels.data());
  }
  set_pixels(state, image);
}
BENCHMARK_CAPTURE(BM_ToRgb8, grey8, "grey.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToRgb8, rgba16, "photo16.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToRgb8, rgba_float, "photo.exr")->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state, const char* file, OutputFormat format, int quality) {
  const DecodedImage& image = decoded(file);
  std::size_t size = 0;
  for (auto _ : state) {
    // The image is a const reference into the shared cache, so the encode cannot take over its
    // pixels and later benchmarks still find them. With no size limit given, this measures an
    // encode at the stated quality, not a search.
    EncodedImage encoded =
        encode_image(image, format, static_cast<std::uint8_t>(quality), std::nullopt);
    size = encoded.bytes.size();
  }
  state.counters["KiB"] = static_cast<double>(size) / 1024;
  set_pixels(state, image);
}
BENCHMARK_CAPTURE(BM_Encode, webp_q80_jpeg, "photo.jpg", OutputFormat::WebP, 80)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, webp_q80_png_rgba, "photo.png", OutputFormat::WebP, 80)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, webp_q80_grey_jpeg, "grey.jpg", OutputFormat::WebP, 80)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, webp_q80_png16, "photo16.png", OutputFormat::WebP, 80)
    ->Unit(benchmark::kMillisecond);
// The AVIF encoder may use several threads, and the CPU time of the benchmark's own thread would
// miss the work of the others, so wall-clock time is used. The fixed iteration count keeps the
// library from repeating a slow encode until its minimum time is reached.
BENCHMARK_CAPTURE(BM_Encode, avif_q70_jpeg, "photo.jpg", OutputFormat::Avif, 70)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Encode, avif_q70_png_rgba, "photo.png", OutputFormat::Avif, 70)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The search from quality 80 towards a target, counting the encodes it needed. 300 KiB is what
// a typical script asks for; these wallpapers fit it at once, so smaller targets show longer
// searches.
void BM_Search(benchmark::State& state, const char* file, OutputFormat format, int max_kb) {
  const DecodedImage& image = decoded(file);
  int encodes = 0;
  std::uint8_t quality = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the encodes of one search and not the sum over
    // all iterations.
    encodes = 0;
    const Rgb8Pixels pixels(image);
    std::optional<AvifSource> source;
    // Built once per search and reused by each AVIF trial, so its cost is timed but not multiplied
    // by the number of encodes. For WebP it stays empty, and the callback must then not
    // dereference it.
    if (format == OutputFormat::Avif) source.emplace(pixels);
    // search_quality picks the qualities and calls back for the bytes of each one; the callback
    // counts the calls and runs the encoder for the format.
    const SearchResult result =
        search_quality(80, static_cast<std::uint64_t>(max_kb), [&](std::uint8_t q) {
          ++encodes;
          return format == OutputFormat::WebP ? encode_webp(pixels, q) : encode_avif(*source, q);
        });
    quality = result.quality;
    size = result.bytes.size();
  }
  // Plain values without a rate flag are printed as they are, here those of the last pass.
  state.counters["encodes"] = encodes;
  state.counters["quality"] = quality;
  state.counters["KiB"] = static_cast<double>(size) / 1024;
}
BENCHMARK_CAPTURE(BM_Search, webp_jpeg_300k, "photo.jpg", OutputFormat::WebP, 300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Search, webp_png_300k, "photo.png", OutputFormat::WebP, 300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Search, webp_jpeg_60k, "photo.jpg", OutputFormat::WebP, 60)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Search, avif_jpeg_300k, "photo.jpg", OutputFormat::Avif, 300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Search, avif_png_300k, "photo.png", OutputFormat::Avif, 300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Search, avif_jpeg_12k, "photo.jpg", OutputFormat::Avif, 12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace tw

// Expands to main(), so it has to stand outside the namespaces. The benchmarks above have
// registered themselves during static initialisation by the time it runs.
BENCHMARK_MAIN();
