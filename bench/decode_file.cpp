// decode_file INPUT...
//   Decodes each INPUT as the product does and prints its size and layout, or the error. Run it
//   under /usr/bin/time -v to see what a hostile file costs.
#include <cstdio>
#include <exception>

#include "imaging/decode.hpp"

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      const tw::DecodedImage image = tw::load_oriented_image(argv[i], 1);
      std::printf("%s: %ux%u, layout %d, %zu bytes\n", argv[i], image.width, image.height,
                  static_cast<int>(image.layout), image.pixels.size());
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", argv[i], e.what());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
