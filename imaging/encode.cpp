#include "imaging/encode.hpp"

#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "imaging/encode_avif.hpp"
#include "imaging/encode_samples.hpp"
#include "imaging/encode_webp.hpp"
#include "imaging/thread_cpu.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

namespace {

constexpr std::uint8_t kFloor = 40;
constexpr std::uint8_t kStep = 5;

std::string failure_message(OutputFormat format) {
  return format == OutputFormat::WebP ? "WebP encoding failed" : "AVIF encoding failed";
}

}  // namespace

SearchResult search_quality(std::uint8_t quality, std::optional<std::uint64_t> max_kb,
                            const EncodeAttempt& encode) {
  // A target beyond the 64-bit range is one that no file exceeds.
  std::optional<std::uint64_t> target;
  std::uint64_t product = 0;
  if (max_kb && !__builtin_mul_overflow(*max_kb, std::uint64_t{1024}, &product)) target = product;

  for (std::uint8_t q = quality;;) {
    check_work_stop();
    std::vector<std::uint8_t> bytes = encode(q);
    if (!target || q <= kFloor || bytes.size() <= *target) return {std::move(bytes), q};
    // This attempt's bytes go before the next one is made.
    q = q - kStep < kFloor + 1 ? kFloor : static_cast<std::uint8_t>(q - kStep);
  }
}

namespace {

// An AVIF encode cannot be stopped once it runs, so one that would not end within the time its
// work has left, at the cost per pixel of the work's last AVIF encode, does not start: the work
// ends as when its time is up. A search of many encodes, or a plan of many Converts, then stops
// within its budget rather than one encode past it; the work's first encode has nothing to go by.
std::vector<std::uint8_t> encode_avif_in_time(const AvifSource& source, std::uint8_t quality,
                                              std::uint64_t pixels) {
  const WorkStop* stop = current_work_stop();
  if (stop == nullptr || pixels == 0) return encode_avif(source, quality);
  const std::optional<std::chrono::nanoseconds> left = stop->time_left();
  const std::optional<double> cost = stop->avif_cost();
  if (left && cost && *cost * static_cast<double>(pixels) > static_cast<double>(left->count()))
    throw Error(stop->reason());
  const std::chrono::nanoseconds thread_before = this_thread_cpu_time();
  const std::chrono::nanoseconds charged_before = stop->charged();
  std::vector<std::uint8_t> bytes = encode_avif(source, quality);
  const std::chrono::nanoseconds spent =
      (this_thread_cpu_time() - thread_before) + (stop->charged() - charged_before);
  stop->note_avif_cost(static_cast<double>(spent.count()) / static_cast<double>(pixels));
  return bytes;
}

// `spent`, when given, is the caller's picture, given up: its pixels are released once the
// AVIF source holds the picture as YUV, so the RGB copy is not kept through the encodes.
EncodedImage encode(const DecodedImage& image, DecodedImage* spent, OutputFormat format,
                    std::uint8_t quality, std::optional<std::uint64_t> max_kb) {
  const std::uint32_t width = image.width, height = image.height;
  try {
    // The 8-bit view and, for AVIF, the YUV planes depend only on the pixels, so every attempt
    // of the search shares them; each attempt still encodes the whole picture.
    SearchResult result;
    if (format == OutputFormat::WebP) {
      const Rgb8Pixels pixels(image);
      result =
          search_quality(quality, max_kb, [&](std::uint8_t q) { return encode_webp(pixels, q); });
    } else {
      std::optional<AvifSource> source;
      {
        const Rgb8Pixels pixels(image);
        source.emplace(pixels);
      }
      if (spent != nullptr) PixelBytes().swap(spent->pixels);
      const std::uint64_t pixels = std::uint64_t{width} * height;
      result = search_quality(
          quality, max_kb, [&](std::uint8_t q) { return encode_avif_in_time(*source, q, pixels); });
    }
    return {std::move(result.bytes), width, height, result.quality};
  } catch (const std::bad_alloc&) {
    throw Error("out of memory").context(failure_message(format));
  } catch (const std::system_error& e) {  // a thread that could not be started
    throw Error(e.what()).context(failure_message(format));
  }
}

}  // namespace

EncodedImage encode_image(const DecodedImage& image, OutputFormat format, std::uint8_t quality,
                          std::optional<std::uint64_t> max_kb) {
  return encode(image, nullptr, format, quality, max_kb);
}

EncodedImage encode_image(DecodedImage&& image, OutputFormat format, std::uint8_t quality,
                          std::optional<std::uint64_t> max_kb) {
  return encode(image, &image, format, quality, max_kb);
}

}  // namespace tw
