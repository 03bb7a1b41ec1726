// decode_file [--probe | --scale EDGE | --avif-result] INPUT...
//   Decodes each INPUT as the product does and prints its size and layout, or the error. Run it
//   under /usr/bin/time -v to see what a hostile file costs. With --probe it probes each INPUT
//   instead, as every arriving file is probed; with --scale it takes the scale step's path to a
//   longest edge of EDGE pixels (decode, reduced where the format allows, and resize); with
//   --avif-result it reads each INPUT as a plan reads its own AVIF result back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/load_scaled.hpp"
#include "imaging/probe.hpp"

namespace {

void describe(const char* path, const tw::DecodedImage& image) {
  std::printf("%s: %ux%u, layout %d, %zu bytes\n", path, image.width, image.height,
              static_cast<int>(image.layout), image.pixels.size());
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool probe = false;
  bool avif_result = false;
  std::optional<std::uint32_t> edge;
  if (argc > 1 && std::strcmp(argv[1], "--probe") == 0) {
    probe = true;
    first = 2;
  } else if (argc > 1 && std::strcmp(argv[1], "--avif-result") == 0) {
    avif_result = true;
    first = 2;
  } else if (argc > 2 && std::strcmp(argv[1], "--scale") == 0) {
    edge = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    first = 3;
  }
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    try {
      if (probe) {
        const tw::ImageMeta meta = tw::probe_image(argv[i]);
        std::printf("%s: %ux%u, orientation %u\n", argv[i], meta.width, meta.height,
                    static_cast<unsigned>(meta.orientation));
      } else if (edge) {
        const tw::ImageMeta meta = tw::probe_image(argv[i]);
        const std::optional<tw::DecodedImage> scaled =
            tw::load_scaled_image(argv[i], meta.orientation, {meta.width, meta.height},
                                  tw::ScaleLimits{*edge, std::nullopt, std::nullopt}, 1);
        if (scaled)
          describe(argv[i], *scaled);
        else
          std::printf("%s: already within %u pixels\n", argv[i], *edge);
      } else if (avif_result) {
        const std::string bytes = tw::read_file(argv[i]);
        describe(argv[i],
                 tw::decode_plan_result(
                     tw::OutputFormat::Avif,
                     {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, argv[i]));
      } else {
        describe(argv[i], tw::load_oriented_image(argv[i], 1));
      }
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", argv[i], e.what());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
