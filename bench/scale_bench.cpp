// The scale operation on a 3840x2400 JPEG photograph, to 1500 pixels on the long edge: a full
// decode then Lanczos3, against a DCT-reduced decode (here 1/2, 1920x1200) then Lanczos3; and
// the resize alone on 8-bit RGB, 8-bit RGBA and float RGBA. Run bench/make_corpus.sh first.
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

const ScaleLimits kLongEdge1500{1500, {}, {}};

void BM_ScaleJpegFullDecode(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  const DecodedImage probe = load_oriented_image(corpus("photo.jpg"), 1);
  const ScaledSize target = *scale_size(probe.width, probe.height, kLongEdge1500);
  for (auto _ : state) {
    const DecodedImage image = load_oriented_image(corpus("photo.jpg"), 1);
    DecodedImage out = resize_lanczos3(image, target.width, target.height, threads);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.SetLabel(std::to_string(target.width) + "x" + std::to_string(target.height));
}
BENCHMARK(BM_ScaleJpegFullDecode)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScaleJpegReducedDecode(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  const DecodedImage probe = load_oriented_image(corpus("photo.jpg"), 1);
  const Dimensions stored{probe.width, probe.height};
  for (auto _ : state) {
    auto out = load_scaled_image(corpus("photo.jpg"), 1, stored, kLongEdge1500, threads);
    benchmark::DoNotOptimize(out->pixels.data());
  }
}
BENCHMARK(BM_ScaleJpegReducedDecode)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decode on its own, full and at 1/2.
void BM_DecodeJpegForTarget(benchmark::State& state) {
  const bool reduced = state.range(0) != 0;
  for (auto _ : state) {
    DecodedImage image = reduced ? load_oriented_image(corpus("photo.jpg"), 1, {1500, 938})
                                 : load_oriented_image(corpus("photo.jpg"), 1);
    benchmark::DoNotOptimize(image.pixels.data());
    state.SetLabel(std::to_string(image.width) + "x" + std::to_string(image.height));
  }
}
BENCHMARK(BM_DecodeJpegForTarget)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
