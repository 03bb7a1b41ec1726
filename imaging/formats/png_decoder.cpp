#include "imaging/formats/png_decoder.hpp"

#include <spng.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

namespace {

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// libspng returns error codes and never prints.
void check(int result) {
  if (result != 0) throw Error(spng_strerror(result));
}

struct Target {
  PixelLayout layout;
  int format;  // spng_format; all but SPNG_FMT_RAW give the machine's byte order
  int flags;   // spng_decode_flags
};

// Keeps what the file holds: grey stays grey, 16 bits stay 16 bits. A palette becomes 8-bit
// RGB, and a tRNS chunk adds an alpha channel.
Target target_for(const spng_ihdr& ihdr, bool has_trns) {
  const bool deep = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns)
        return deep ? Target{PixelLayout::La16, SPNG_FMT_GA16, SPNG_DECODE_TRNS}
                    : Target{PixelLayout::La8, SPNG_FMT_GA8, SPNG_DECODE_TRNS};
      return deep ? Target{PixelLayout::L16, SPNG_FMT_PNG, 0}
                  : Target{PixelLayout::L8, SPNG_FMT_G8, 0};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return {deep ? PixelLayout::La16 : PixelLayout::La8, SPNG_FMT_PNG, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns)
        return deep ? Target{PixelLayout::Rgba16, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS}
                    : Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS};
      return deep ? Target{PixelLayout::Rgb16, SPNG_FMT_PNG, 0}
                  : Target{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return deep ? Target{PixelLayout::Rgba16, SPNG_FMT_RGBA16, 0}
                  : Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, 0};
    case SPNG_COLOR_TYPE_INDEXED:
      return has_trns ? Target{PixelLayout::Rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS}
                      : Target{PixelLayout::Rgb8, SPNG_FMT_RGB8, 0};
  }
  throw Error("unsupported PNG colour type");
}

// The decoder uses no text, colour profile or other ancillary chunk, yet libspng inflates and
// keeps them (a zTXt of 1 MB can inflate to 1 GiB). Chunks above this size are refused, and
// what libspng keeps of the others may not grow past the cache limit; neither applies to the
// pixel data.
constexpr std::size_t kChunkSizeLimit = 16 << 20;
constexpr std::size_t kChunkCacheLimit = 16 << 20;

}  // namespace

DecodedImage decode_png(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
  if (!ctx) throw Error("out of memory");
  // Damaged critical chunks (pixel data among them) fail; a damaged ancillary one is dropped.
  check(spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD));
  check(spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit));
  check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()));
  spng_ihdr ihdr{};
  check(spng_get_ihdr(ctx.get(), &ihdr));
  spng_trns trns{};
  const int trns_result = spng_get_trns(ctx.get(), &trns);
  if (trns_result != 0 && trns_result != SPNG_ECHUNKAVAIL) check(trns_result);
  const Target target = target_for(ihdr, trns_result == 0);

  // libspng fills every row or fails. It is handed one row at a time (an interlaced file's rows
  // several times, a pass's pixels each time), so a stop is seen between rows.
  DecodedImage image = allocate_image_for_overwrite(ihdr.width, ihdr.height, target.layout);
  std::size_t expected = 0;
  check(spng_decoded_image_size(ctx.get(), target.format, &expected));
  if (expected != image.pixels.size()) throw Error("unexpected PNG decoded size");
  check(spng_decode_image(ctx.get(), nullptr, 0, target.format,
                          target.flags | SPNG_DECODE_PROGRESSIVE));
  const std::size_t row_bytes = image.row_bytes();
  for (int result = 0; result != SPNG_EOI;) {
    check_work_stop();
    spng_row_info row{};
    check(spng_get_row_info(ctx.get(), &row));
    if (row.row_num >= ihdr.height) throw Error("PNG row out of range");
    result = spng_decode_row(ctx.get(), image.pixels.data() + std::size_t{row.row_num} * row_bytes,
                             row_bytes);
    if (result != SPNG_EOI) check(result);
  }
  // libspng stops reading once the pixel data is inflated; reading on to the end checks the
  // rest of the file, the pixel data's checksums among it.
  check(spng_decode_chunks(ctx.get()));
  return image;
}

}  // namespace tw
