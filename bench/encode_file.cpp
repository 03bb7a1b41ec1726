// encode_file INPUT OUTPUT webp|avif QUALITY [MAX_KB]
//   Decodes INPUT, encodes it as the product does and writes OUTPUT; compare_cli.sh times it.
// encode_file --avif-settings QUALITY
//   Prints the libavif colour and alpha quantizers (0..63) and the thread count an AVIF encode
//   at QUALITY uses, so the command-line encoder can be given the same.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/encode_avif.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--avif-settings") {
    const auto quality = static_cast<std::uint8_t>(std::atoi(argv[2]));
    std::printf("%d %d %d\n", tw::avif_quantizer_from_index(tw::avif_quantizer_index(quality)),
                tw::avif_quantizer_from_index(tw::kAvifAlphaQuantizerIndex),
                tw::avif_encode_threads());
    return 0;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT webp|avif QUALITY [MAX_KB]\n", argv[0]);
    return 2;
  }
  try {
    const auto format = tw::output_format_from_name(argv[3]);
    if (!format) throw std::runtime_error("unknown format");
    const int quality = std::atoi(argv[4]);
    std::optional<std::uint64_t> max_kb;
    if (argc > 5) max_kb = std::strtoull(argv[5], nullptr, 10);
    const tw::DecodedImage image = tw::load_oriented_image(argv[1], 1);
    const tw::EncodedImage encoded =
        tw::encode_image(image, *format, static_cast<std::uint8_t>(quality), max_kb);
    tw::write_file(argv[2], std::string_view(reinterpret_cast<const char*>(encoded.bytes.data()),
                                             encoded.bytes.size()));
    std::printf("%u %zu\n", encoded.quality, encoded.bytes.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
