#include "imaging/resize.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "imaging/thread_cpu.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) {
  x = std::abs(x);
  return x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// For every output position along one axis, the first source index it reads and one weight per
// source index from there (`taps` of them, zero-padded), summing to 1.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<float> weights;
  std::uint32_t taps = 0;

  const float* of(std::uint32_t out) const { return weights.data() + std::size_t{out} * taps; }
  // One past the last source index that output `out` reads.
  std::uint32_t end(std::uint32_t out) const { return first[out] + taps; }
};

double support_for(std::uint32_t in_size, std::uint32_t out_size) {
  return kLobes * std::max(static_cast<double>(in_size) / static_cast<double>(out_size), 1.0);
}

// The widest window any output needs, clipped to the source.
std::uint32_t tap_window(std::uint32_t in_size, std::uint32_t out_size) {
  return static_cast<std::uint32_t>(
      std::min<double>(in_size, std::ceil(2.0 * support_for(in_size, out_size)) + 1.0));
}

// Bytes of the taps along one axis: the first index and `window` weights per output.
std::uint64_t tap_bytes(std::uint32_t in_size, std::uint32_t out_size) {
  return std::uint64_t{out_size} *
         (sizeof(std::uint32_t) + std::uint64_t{tap_window(in_size, out_size)} * sizeof(float));
}

// The lowest source index whose centre falls inside output `out`'s support.
std::int64_t lowest_tap(std::uint32_t in_size, std::uint32_t out_size, std::uint32_t out) {
  const double scale = static_cast<double>(in_size) / static_cast<double>(out_size);
  const double centre = (out + 0.5) * scale;
  return static_cast<std::int64_t>(std::floor(centre - support_for(in_size, out_size) + 0.5));
}

// The first source index output `out` reads. Every tap of non-zero weight lies within the
// window from the lowest one, so this start holds them all.
std::uint32_t first_tap(std::uint32_t in_size, std::uint32_t out_size, std::uint32_t out) {
  const std::int64_t window = tap_window(in_size, out_size);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(lowest_tap(in_size, out_size, out), 0,
                                                             std::int64_t{in_size} - window));
}

Taps make_taps(std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / static_cast<double>(out_size);
  const double widen = std::max(scale, 1.0);
  const double support = support_for(in_size, out_size);
  const std::uint32_t window = tap_window(in_size, out_size);
  Taps taps;
  taps.taps = window;
  taps.first.resize(out_size);
  taps.weights.assign(std::size_t{out_size} * window, 0.0f);
  std::vector<double> raw(window);
  for (std::uint32_t out = 0; out < out_size; ++out) {
    const double centre = (out + 0.5) * scale;
    // Source pixels whose centres fall inside the support; indexes outside the picture read
    // its edge pixel, so their weight lands on it.
    const std::int64_t lo = lowest_tap(in_size, out_size, out);
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support - 0.5));
    const std::int64_t last = std::int64_t{in_size} - 1;
    const std::int64_t first = first_tap(in_size, out_size, out);
    std::fill(raw.begin(), raw.end(), 0.0);
    double sum = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) {
      const double w = lanczos3((i + 0.5 - centre) / widen);
      if (w == 0.0) continue;
      // The clamp to the window only guards against rounding at its very ends.
      const std::int64_t at = std::clamp<std::int64_t>(i, 0, last) - first;
      raw[static_cast<std::size_t>(std::clamp<std::int64_t>(at, 0, window - 1))] += w;
      sum += w;
    }
    taps.first[out] = static_cast<std::uint32_t>(first);
    float* weights = taps.weights.data() + std::size_t{out} * window;
    for (std::uint32_t k = 0; k < window; ++k)
      weights[k] = static_cast<float>(raw[k] / sum);
  }
  return taps;
}

template <typename Sample>
constexpr float full_scale() {
  if constexpr (std::is_same_v<Sample, float>)
    return 1.0f;
  else
    return static_cast<float>(std::numeric_limits<Sample>::max());
}

// Reads one source row into floats, colour premultiplied by alpha.
template <typename Sample, std::size_t Channels, bool Alpha>
void load_row(const std::uint8_t* bytes, std::uint32_t width, float* out) {
  const std::size_t count = std::size_t{width} * Channels;
  if constexpr (std::is_same_v<Sample, std::uint8_t>) {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = bytes[i];
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      Sample s;
      std::memcpy(&s, bytes + i * sizeof(Sample), sizeof(Sample));
      out[i] = static_cast<float>(s);
    }
  }
  if constexpr (Alpha) {
    constexpr float inverse = 1.0f / full_scale<Sample>();
    for (std::size_t p = 0; p < count; p += Channels) {
      const float a = out[p + Channels - 1] * inverse;
      for (std::size_t c = 0; c + 1 < Channels; ++c)
        out[p + c] *= a;
    }
  }
}

template <typename Sample>
Sample to_sample(float value) {
  if constexpr (std::is_same_v<Sample, float>) {
    return value;
  } else {
    constexpr float top = full_scale<Sample>();
    const float clamped = std::clamp(value, 0.0f, top);
    return static_cast<Sample>(clamped + 0.5f);
  }
}

// Writes one output row from filtered floats, undoing the premultiplication.
template <typename Sample, std::size_t Channels, bool Alpha>
void store_row(float* values, std::uint32_t width, std::uint8_t* bytes) {
  const std::size_t count = std::size_t{width} * Channels;
  if constexpr (Alpha) {
    constexpr float top = full_scale<Sample>();
    for (std::size_t p = 0; p < count; p += Channels) {
      float& alpha = values[p + Channels - 1];
      alpha = std::clamp(alpha, 0.0f, top);
      const float a = alpha / top;
      // Below this, the colour is noise from the filter's negative lobes.
      const float inverse = a > 1e-6f ? 1.0f / a : 0.0f;
      for (std::size_t c = 0; c + 1 < Channels; ++c)
        values[p + c] *= inverse;
    }
  }
  if constexpr (std::is_same_v<Sample, std::uint8_t>) {
    for (std::size_t i = 0; i < count; ++i)
      bytes[i] = to_sample<Sample>(values[i]);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const Sample s = to_sample<Sample>(values[i]);
      std::memcpy(bytes + i * sizeof(Sample), &s, sizeof(Sample));
    }
  }
}

// One pixel's channels side by side in one register.
using PixelLanes = float __attribute__((vector_size(4 * sizeof(float))));

// The horizontal pass. Pictures of three or four channels filter a whole pixel per
// multiply-add; for three channels the fourth lane carries the next pixel's first sample (the
// source row has a spare float at its end), which is filtered along and never stored. Four
// output pixels are summed side by side, so that four independent additions are in flight
// instead of one chain waiting on itself. Each channel still sums its taps in the same order,
// so the result is the scalar loop's.
template <std::size_t Channels>
void filter_row(const float* in, const Taps& taps, std::uint32_t out_width, float* out) {
  if constexpr (Channels >= 3) {
    constexpr std::uint32_t kBlock = 4;
    std::uint32_t x = 0;
    const auto filter_block = [&]<std::uint32_t Count>() {
      const float* src[Count];
      const float* w[Count];
      PixelLanes acc[Count] = {};
      for (std::uint32_t j = 0; j < Count; ++j) {
        src[j] = in + std::size_t{taps.first[x + j]} * Channels;
        w[j] = taps.of(x + j);
      }
      for (std::uint32_t k = 0; k < taps.taps; ++k) {
        for (std::uint32_t j = 0; j < Count; ++j) {
          PixelLanes pixel;
          std::memcpy(&pixel, src[j] + std::size_t{k} * Channels, sizeof pixel);
          acc[j] += w[j][k] * pixel;
        }
      }
      for (std::uint32_t j = 0; j < Count; ++j)
        std::memcpy(out + std::size_t{x + j} * Channels, &acc[j], Channels * sizeof(float));
      x += Count;
    };
    while (x + kBlock <= out_width)
      filter_block.template operator()<kBlock>();
    while (x < out_width)
      filter_block.template operator()<1>();
  } else {
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const float* src = in + std::size_t{taps.first[x]} * Channels;
      const float* w = taps.of(x);
      float acc[Channels] = {};
      for (std::uint32_t k = 0; k < taps.taps; ++k, src += Channels)
        for (std::size_t c = 0; c < Channels; ++c)
          acc[c] += w[k] * src[c];
      for (std::size_t c = 0; c < Channels; ++c)
        out[std::size_t{x} * Channels + c] = acc[c];
    }
  }
}

// One thread's scratch space, allocated before any thread starts.
struct Scratch {
  std::vector<float> source_row;
  std::vector<float> band;  // horizontally filtered source rows of the current band
  std::vector<float> out_row;
};

struct Job {
  const DecodedImage& in;
  DecodedImage& out;
  Taps horizontal;
  Taps vertical;
  std::uint32_t band_rows = 0;  // output rows per band
  std::size_t band_source_rows = 0;
};

template <typename Sample, std::size_t Channels, bool Alpha>
void run_band(const Job& job, std::uint32_t top, Scratch& scratch) {
  const std::uint32_t bottom = std::min(job.out.height, top + job.band_rows);
  const std::uint32_t source_top = job.vertical.first[top];
  const std::uint32_t source_end = job.vertical.end(bottom - 1);
  const std::size_t out_row_len = std::size_t{job.out.width} * Channels;
  const std::size_t in_row_bytes = job.in.row_bytes();

  for (std::uint32_t y = source_top; y < source_end; ++y) {
    load_row<Sample, Channels, Alpha>(job.in.pixels.data() + y * in_row_bytes, job.in.width,
                                      scratch.source_row.data());
    float* filtered = scratch.band.data() + (y - source_top) * out_row_len;
    filter_row<Channels>(scratch.source_row.data(), job.horizontal, job.out.width, filtered);
    // An integer picture holds no overshoot between the passes either, as a 16-bit pipeline
    // would store it; float pictures keep theirs.
    if constexpr (!std::is_same_v<Sample, float>)
      for (std::size_t i = 0; i < out_row_len; ++i)
        filtered[i] = std::clamp(filtered[i], 0.0f, full_scale<Sample>());
  }
  const std::size_t out_row_bytes = job.out.row_bytes();
  for (std::uint32_t y = top; y < bottom; ++y) {
    float* acc = scratch.out_row.data();
    std::fill_n(acc, out_row_len, 0.0f);
    const float* w = job.vertical.of(y);
    const float* row = scratch.band.data() + (job.vertical.first[y] - source_top) * out_row_len;
    for (std::uint32_t k = 0; k < job.vertical.taps; ++k, row += out_row_len) {
      const float weight = w[k];
      if (weight == 0.0f) continue;
      for (std::size_t i = 0; i < out_row_len; ++i)
        acc[i] += weight * row[i];
    }
    store_row<Sample, Channels, Alpha>(acc, job.out.width,
                                       job.out.pixels.data() + y * out_row_bytes);
  }
}

using BandFn = void (*)(const Job&, std::uint32_t, Scratch&);

BandFn band_function(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
      return run_band<std::uint8_t, 1, false>;
    case PixelLayout::La8:
      return run_band<std::uint8_t, 2, true>;
    case PixelLayout::Rgb8:
      return run_band<std::uint8_t, 3, false>;
    case PixelLayout::Rgba8:
      return run_band<std::uint8_t, 4, true>;
    case PixelLayout::L16:
      return run_band<std::uint16_t, 1, false>;
    case PixelLayout::La16:
      return run_band<std::uint16_t, 2, true>;
    case PixelLayout::Rgb16:
      return run_band<std::uint16_t, 3, false>;
    case PixelLayout::Rgba16:
      return run_band<std::uint16_t, 4, true>;
    case PixelLayout::Rgb32F:
      return run_band<float, 3, false>;
    case PixelLayout::Rgba32F:
      return run_band<float, 4, true>;
  }
  throw Error("unknown pixel layout");
}

// Output rows per band: enough that re-filtering the source rows two bands share costs at most
// a quarter more, few enough that the band's filtered rows stay near the cache size and every
// thread gets a band.
std::uint32_t rows_per_band(std::uint32_t taps, std::uint32_t in_height, std::uint32_t out_height,
                            std::size_t out_row_floats, unsigned threads) {
  const double step = static_cast<double>(in_height) / static_cast<double>(out_height);
  const double overlap_bound = 4.0 * taps / std::max(step, 1.0);
  constexpr double kCacheFloats = 256.0 * 1024;  // 1 MiB of floats
  const double cache_bound = (kCacheFloats / double(out_row_floats) - taps) / step;
  const double rows = std::max({overlap_bound, cache_bound, 8.0});
  const std::uint32_t per_thread = (out_height + threads - 1) / threads;
  return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(rows), 1, std::max(1u, per_thread));
}

}  // namespace

DecodedImage resize_lanczos3(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                             unsigned threads, std::uint64_t limit) {
  if (width == 0 || height == 0) throw Error("cannot resize to an empty picture");
  if (image.width == 0 || image.height == 0) throw Error("cannot resize an empty picture");
  if (image.pixels.size() < image.row_bytes() * image.height)
    throw Error("picture holds fewer samples than its size needs");
  const BandFn band_fn = band_function(image.layout);
  const std::size_t channels = channel_count(image.layout);
  threads = std::max(1u, threads);

  // Everything is sized before anything is allocated, and the picture given, the result, the
  // taps and every thread's scratch must fit the limit together: a picture one pixel tall and
  // millions wide needs millions of taps per output, and a source row of floats per thread.
  check_decoded_size(width, height, image.layout);
  const std::uint64_t fixed = image.pixels.capacity() +
                              std::uint64_t{width} * height * bytes_per_pixel(image.layout) +
                              tap_bytes(image.width, width) + tap_bytes(image.height, height);
  // Each axis's raw weights, while its taps are made and before any scratch exists.
  const std::uint64_t raw =
      std::uint64_t{std::max(tap_window(image.width, width), tap_window(image.height, height))} *
      sizeof(double);
  const std::uint32_t window = tap_window(image.height, height);
  const std::uint32_t band_rows =
      rows_per_band(window, image.height, height, width * channels, threads);
  // The source rows one band reads: its rows' windows, which start in step.
  std::uint64_t most = 0;
  for (std::uint32_t top = 0; top < height; top += band_rows) {
    const std::uint32_t bottom = std::min(height, top + band_rows);
    most = std::max<std::uint64_t>(most, first_tap(image.height, height, bottom - 1) + window -
                                             first_tap(image.height, height, top));
  }
  const std::uint32_t bands = (height + band_rows - 1) / band_rows;
  const std::uint64_t scratch_bytes = (std::uint64_t{image.width} * channels + 1 +
                                       most * width * channels + std::uint64_t{width} * channels) *
                                      sizeof(float);
  if (fixed > limit || std::max(raw, scratch_bytes) > limit - fixed)
    throw Error("picture too large to resize to this size");
  threads = static_cast<unsigned>(
      std::min<std::uint64_t>({threads, bands, (limit - fixed) / scratch_bytes}));

  // Every output row is written by exactly one band.
  DecodedImage out = allocate_image_for_overwrite(width, height, image.layout);
  try {
    Job job{image, out, make_taps(image.width, width), make_taps(image.height, height)};
    job.band_rows = band_rows;
    job.band_source_rows = most;
    std::vector<Scratch> scratch(threads);
    for (Scratch& s : scratch) {
      s.source_row.resize(std::size_t{image.width} * channels + 1);  // + the spare lane
      s.band.resize(most * width * channels);
      s.out_row.resize(std::size_t{width} * channels);
    }
    std::atomic<std::uint32_t> next{0};
    // The helpers look at the calling thread's stop too, and charge it their CPU time band by
    // band; the calling thread reports the stop.
    const WorkStop* const stop = current_work_stop();
    const auto work = [&](Scratch& s, HelperCpuCharge* charge) {
      for (std::uint32_t band = next++; band < bands; band = next++) {
        if (stop != nullptr && stop->requested()) return;
        band_fn(job, band * job.band_rows, s);
        if (charge != nullptr) charge->charge();
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (unsigned t = 1; t < threads; ++t) {
        try {
          helpers.emplace_back([&, t] {
            HelperCpuCharge charge(stop);
            work(scratch[t], &charge);
          });
        } catch (const std::system_error&) {
          break;  // fewer helpers: the bands still all get done below
        }
      }
      work(scratch[0], nullptr);
    }
    check_work_stop();
  } catch (const std::bad_alloc&) {
    throw Error("out of memory while resizing");
  }
  return out;
}

}  // namespace tw
