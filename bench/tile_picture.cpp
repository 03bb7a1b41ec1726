// tile_picture INPUT WIDTH HEIGHT OUTPUT.jpg|OUTPUT.png [--progressive]
//   Writes a WIDTH x HEIGHT picture made of INPUT's 8-bit RGB or grey picture repeated (every
//   other copy mirrored, so no seam is a hard edge), for measuring pictures as large as the size
//   limit admits, which ImageMagick's own limits refuse to make. JPEG is written at quality 90
//   with 4:2:0 colour, baseline or with libjpeg's standard progressive script (ten scans for
//   colour, six for grey); PNG with fast deflate.
#include <spng.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/decode.hpp"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_output(const char* path) {
  File file(std::fopen(path, "wb"));
  if (!file) throw std::runtime_error(std::string("cannot write ") + path);
  return file;
}

void write_jpeg(const tw::DecodedImage& image, const char* path, bool progressive) {
  const File file = open_output(path);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);  // exits on error, which a bench tool may
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file.get());
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  const bool grey = image.layout == tw::PixelLayout::L8;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() +
                                        std::size_t{cinfo.next_scanline} * image.row_bytes());
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}

void write_png(const tw::DecodedImage& image, const char* path) {
  const File file = open_output(path);
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          spng_ctx_free);
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type =
      image.layout == tw::PixelLayout::L8 ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_png_file(ctx.get(), file.get());
  spng_set_ihdr(ctx.get(), &ihdr);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  const int result = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(),
                                       SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (result != 0) throw std::runtime_error(spng_strerror(result));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s INPUT WIDTH HEIGHT OUTPUT.jpg|OUTPUT.png [--progressive]\n",
                 argv[0]);
    return 2;
  }
  try {
    const tw::DecodedImage tile = tw::load_oriented_image(argv[1], 1);
    if (tile.layout != tw::PixelLayout::Rgb8 && tile.layout != tw::PixelLayout::L8)
      throw std::runtime_error("the input must decode to 8-bit RGB or grey");
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    tw::DecodedImage out{width, height, tile.layout, {}};
    out.pixels.resize(std::size_t{width} * height * tw::bytes_per_pixel(tile.layout));
    const std::size_t pixel = tw::bytes_per_pixel(tile.layout);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint32_t copy_y = y / tile.height;
      const std::uint32_t ty = copy_y % 2 ? tile.height - 1 - y % tile.height : y % tile.height;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t copy_x = x / tile.width;
        const std::uint32_t tx = copy_x % 2 ? tile.width - 1 - x % tile.width : x % tile.width;
        std::memcpy(out.pixels.data() + (std::size_t{y} * width + x) * pixel,
                    tile.pixels.data() + (std::size_t{ty} * tile.width + tx) * pixel, pixel);
      }
    }
    const std::string_view output = argv[4];
    if (output.ends_with(".png"))
      write_png(out, argv[4]);
    else
      write_jpeg(out, argv[4], argc > 5 && std::string_view(argv[5]) == "--progressive");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
