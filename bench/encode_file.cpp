// encode_file [--workers N] [--max-edge N] INPUT OUTPUT webp|avif QUALITY [MAX_KB]
//   Decodes INPUT (upright, as the probe reads its orientation), with --max-edge scaled as the
//   scale operation does, encodes it as the product does and writes OUTPUT; compare_cli.sh and
//   throughput.py time it. --workers tells the AVIF encoder how many encodes run at once, as
//   the engine does with its worker count.
// encode_file [--workers N] --synthetic WIDTH HEIGHT rgb|rgba OUTPUT webp|avif QUALITY
//   The same for a WIDTH x HEIGHT picture made in memory (a smooth pattern), for measuring what
//   an encode of any size holds without making the file first.
// encode_file [--workers N] --avif-settings QUALITY
//   Prints the libavif colour and alpha quantizers (0..63) and the thread count an AVIF encode
//   at QUALITY uses, so the command-line encoder can be given the same.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/decoded_image.hpp"
#include "imaging/encode.hpp"
#include "imaging/encode_avif.hpp"
#include "imaging/load_scaled.hpp"
#include "imaging/probe.hpp"

int main(int argc, char** argv) {
  std::optional<std::uint32_t> max_edge;
  while (argc > 2 && std::string_view(argv[1]).starts_with("--")) {
    const std::string_view option = argv[1];
    const auto value = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (option == "--max-edge")
      max_edge = value;
    else if (option == "--workers")
      tw::set_concurrent_encodes(value);
    else
      break;
    argv += 2;
    argc -= 2;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--avif-settings") {
    const auto quality = static_cast<std::uint8_t>(std::atoi(argv[2]));
    std::printf("%d %d %d\n", tw::avif_quantizer_from_index(tw::avif_quantizer_index(quality)),
                tw::avif_quantizer_from_index(tw::kAvifAlphaQuantizerIndex),
                tw::avif_encode_threads());
    return 0;
  }
  if (argc == 8 && std::string_view(argv[1]) == "--synthetic") {
    try {
      const auto width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
      const auto height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
      const bool alpha = std::string_view(argv[4]) == "rgba";
      const auto format = tw::output_format_from_name(argv[6]);
      if (!format) throw std::runtime_error("unknown format");
      tw::DecodedImage image = tw::allocate_image_for_overwrite(
          width, height, alpha ? tw::PixelLayout::Rgba8 : tw::PixelLayout::Rgb8);
      const std::size_t channels = alpha ? 4 : 3;
      for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.pixels.data() + std::size_t{y} * width * channels;
        for (std::uint32_t x = 0; x < width; ++x)
          for (std::size_t c = 0; c < channels; ++c)
            row[x * channels + c] = static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c)) / 8);
      }
      const tw::EncodedImage encoded = tw::encode_image(
          std::move(image), *format, static_cast<std::uint8_t>(std::atoi(argv[7])), std::nullopt);
      tw::write_file(argv[5], std::string_view(reinterpret_cast<const char*>(encoded.bytes.data()),
                                               encoded.bytes.size()));
      std::printf("%u %zu\n", encoded.quality, encoded.bytes.size());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s [--workers N] [--max-edge N] INPUT OUTPUT webp|avif QUALITY [MAX_KB]\n",
                 argv[0]);
    return 2;
  }
  try {
    const auto format = tw::output_format_from_name(argv[3]);
    if (!format) throw std::runtime_error("unknown format");
    const int quality = std::atoi(argv[4]);
    std::optional<std::uint64_t> max_kb;
    if (argc > 5) max_kb = std::strtoull(argv[5], nullptr, 10);
    const tw::ImageMeta meta = tw::probe_image(argv[1]);
    tw::DecodedImage image;
    if (max_edge) {
      const tw::ScaleLimits limits{max_edge, std::nullopt, std::nullopt};
      auto scaled =
          tw::load_scaled_image(argv[1], meta.orientation, {meta.width, meta.height}, limits, 1);
      image = scaled ? std::move(*scaled) : tw::load_oriented_image(argv[1], meta.orientation);
    } else {
      image = tw::load_oriented_image(argv[1], meta.orientation);
    }
    // As the engine does: the decoded picture is not needed after the encode.
    const tw::EncodedImage encoded =
        tw::encode_image(std::move(image), *format, static_cast<std::uint8_t>(quality), max_kb);
    tw::write_file(argv[2], std::string_view(reinterpret_cast<const char*>(encoded.bytes.data()),
                                             encoded.bytes.size()));
    std::printf("%u %zu\n", encoded.quality, encoded.bytes.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
