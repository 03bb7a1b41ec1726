// The scale operation on a 3840x2400 JPEG photograph: a full decode then Lanczos3, against a
// DCT-reduced decode then Lanczos3; and the resize alone (3840x2400 to 1500x938) on 8-bit RGB,
// 8-bit RGBA and float pictures. Run bench/make_corpus.sh first.
#include <benchmark/benchmark.h>

#include <string>

#include "imaging/decode.hpp"
#include "imaging/load_scaled.hpp"
#include "imaging/resize.hpp"
#include "imaging/scale_size.hpp"

namespace tw {
namespace {

std::string corpus(const std::string& name) {
  return std::string(TIDEWELL_BENCH_CORPUS) + "/" + name;
}

// Arguments: the long edge wanted, then the resize's threads. The full route decodes the whole
// picture; the reduced one lets the JPEG decoder shrink by its DCT while the picture still holds
// the target (at 1500 it decodes 1/2, 1920 columns; at 750 1/4; at 480 1/8, exactly the target,
// so no resize follows).
void BM_ScaleJpegFullDecode(benchmark::State& state) {
  const ScaleLimits limits{static_cast<std::uint32_t>(state.range(0)), {}, {}};
  const auto threads = static_cast<unsigned>(state.range(1));
  const DecodedImage probe = load_oriented_image(corpus("photo.jpg"), 1);
  const ScaledSize target = *scale_size(probe.width, probe.height, limits);
  for (auto _ : state) {
    const DecodedImage image = load_oriented_image(corpus("photo.jpg"), 1);
    DecodedImage out = resize_lanczos3(image, target.width, target.height, threads);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.SetLabel(std::to_string(target.width) + "x" + std::to_string(target.height));
}

void BM_ScaleJpegReducedDecode(benchmark::State& state) {
  const ScaleLimits limits{static_cast<std::uint32_t>(state.range(0)), {}, {}};
  const auto threads = static_cast<unsigned>(state.range(1));
  const DecodedImage probe = load_oriented_image(corpus("photo.jpg"), 1);
  const Dimensions stored{probe.width, probe.height};
  const ScaledSize target = *scale_size(probe.width, probe.height, limits);
  const DecodedImage decoded = load_reduced_image(corpus("photo.jpg"), 1, target).image;
  for (auto _ : state) {
    auto out = load_scaled_image(corpus("photo.jpg"), 1, stored, limits, threads);
    benchmark::DoNotOptimize(out->pixels.data());
  }
  state.SetLabel("decoded " + std::to_string(decoded.width) + "x" + std::to_string(decoded.height));
}

void scale_args(benchmark::internal::Benchmark* b) {
  for (const int edge : {1500, 750, 480})
    for (const int threads : {1, 4})
      b->Args({edge, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ScaleJpegFullDecode)->Apply(scale_args);
BENCHMARK(BM_ScaleJpegReducedDecode)->Apply(scale_args);

// The decode on its own. Argument: 0 for the plain decode, else the long edge of the target it
// is asked for (1500 decodes at 1/2, 750 at 1/4, 480 at 1/8).
void BM_DecodeJpegForTarget(benchmark::State& state) {
  const auto edge = static_cast<std::uint32_t>(state.range(0));
  const ScaledSize target = edge ? *scale_size(3840, 2400, {edge, {}, {}}) : ScaledSize{};
  for (auto _ : state) {
    DecodedImage image = edge ? load_reduced_image(corpus("photo.jpg"), 1, target).image
                              : load_oriented_image(corpus("photo.jpg"), 1);
    benchmark::DoNotOptimize(image.pixels.data());
    state.SetLabel(std::to_string(image.width) + "x" + std::to_string(image.height));
  }
}
BENCHMARK(BM_DecodeJpegForTarget)
    ->Arg(0)
    ->Arg(1500)
    ->Arg(750)
    ->Arg(480)
    ->Unit(benchmark::kMillisecond);

void BM_Resize(benchmark::State& state, const char* file) {
  const auto threads = static_cast<unsigned>(state.range(0));
  const DecodedImage source = load_oriented_image(corpus(file), 1);
  for (auto _ : state) {
    DecodedImage out = resize_lanczos3(source, 1500, 938, threads);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(
      static_cast<double>(source.width) * source.height / 1e6 * state.iterations(),
      benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Resize, rgb8, "photo.jpg")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, rgba8, "photo.png")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, float, "photo.exr")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tw

BENCHMARK_MAIN();
