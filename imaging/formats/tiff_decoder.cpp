#include "imaging/formats/tiff_decoder.hpp"

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/formats/tiff_handlers.hpp"
#include "imaging/work_stop.hpp"

// Orientation: the caller turns the picture upright from the EXIF orientation, so libtiff must
// hand out the rows exactly as stored. Common layouts (grey or RGB, 8/16-bit integer or 32-bit
// float, interleaved, with at most one alpha sample) are read strip by strip or tile by tile
// into our buffer. Everything else goes through TIFFRGBAImage, with the image's orientation and
// the requested one both forced to top-left so that it flips nothing.

namespace tw {

namespace {

template <class T>
T field_or(TIFF* tif, ttag_t tag, T fallback) {
  T value{};
  return TIFFGetField(tif, tag, &value) == 1 ? value : fallback;
}

struct Stored {
  std::uint32_t width;
  std::uint32_t height;
  std::uint16_t samples;  // per pixel
  std::uint16_t bits;
  bool is_float;
  bool alpha;
  bool premultiplied;
};

// The layout read straight from the strips or tiles, or nothing for the general path.
std::optional<PixelLayout> direct_layout(TIFF* tif, Stored& s) {
  const auto photometric = field_or<std::uint16_t>(tif, TIFFTAG_PHOTOMETRIC, 0xffff);
  const auto planar = field_or<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const auto format = field_or<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  if (planar != PLANARCONFIG_CONTIG || extra_count > 1) return std::nullopt;
  const unsigned colours = photometric == PHOTOMETRIC_MINISBLACK ? 1
                           : photometric == PHOTOMETRIC_RGB      ? 3
                                                                 : 0;
  if (colours == 0 || s.samples != colours + extra_count) return std::nullopt;
  s.alpha = extra_count == 1;
  s.premultiplied = s.alpha && extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
  s.is_float = format == SAMPLEFORMAT_IEEEFP;
  if (s.is_float) {
    if (s.bits != 32) return std::nullopt;
    return s.alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  }
  if (format != SAMPLEFORMAT_UINT || (s.bits != 8 && s.bits != 16)) return std::nullopt;
  static constexpr PixelLayout kLayouts[2][2][2] = {
      {{PixelLayout::L8, PixelLayout::La8}, {PixelLayout::L16, PixelLayout::La16}},
      {{PixelLayout::Rgb8, PixelLayout::Rgba8}, {PixelLayout::Rgb16, PixelLayout::Rgba16}}};
  return kLayouts[colours == 3][s.bits == 16][s.alpha];
}

// The most bytes one stored byte can become, for the compressions that have such a bound: none
// copies; PackBits repeats one byte at most 128 times for two; deflate gives at most 258 bytes
// for two bits (1032:1); an LZW code of at least 9 bits stands for at most 4096 bytes. JPEG,
// the fax codes, ZSTD, LZMA and the rest have no useful bound.
std::optional<std::uint64_t> max_expansion(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    case COMPRESSION_LZW:
      return 4096 * 8 / 9 + 1;
    default:
      return std::nullopt;
  }
}

// Every strip or tile the picture is read from must have data, inside the file, and enough of
// it for its pixels under the largest expansion its compression allows. Checked before anything
// is allocated, so a small file that only claims a large picture costs nothing; libtiff itself
// would fill its buffers first and find out after.
void check_stored_data(TIFF* tif, const TiffSession& session, const Stored& s,
                       std::uint64_t file_size) {
  const bool tiled = TIFFIsTiled(tif);
  const char* kind = tiled ? "tile" : "strip";
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const auto expansion =
      max_expansion(field_or<std::uint16_t>(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE));
  const auto rows_per_strip = std::clamp<std::uint32_t>(
      field_or<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, s.height), 1, s.height);
  const std::uint32_t strips_per_plane = (s.height - 1) / rows_per_strip + 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    int missing = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &missing);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &missing);
    if (missing != 0) session.fail(fmt::format("cannot read the TIFF {} table", kind));
    if (bytes == 0) throw Error(fmt::format("TIFF {} {} has no data", kind, i));
    if (offset > file_size || bytes > file_size - offset)
      throw Error(fmt::format("TIFF {} {} lies outside the file", kind, i));
    if (!expansion) continue;
    std::uint64_t needed = 0;
    if (tiled) {
      needed = TIFFTileSize64(tif);
    } else {
      const std::uint32_t first_row = i % strips_per_plane * rows_per_strip;
      needed = TIFFVStripSize64(tif, std::min(rows_per_strip, s.height - first_row));
    }
    if ((needed - 1) / *expansion >= bytes)
      throw Error(fmt::format("TIFF {} {} holds too few bytes for its pixels", kind, i));
  }
}

// Reads the stored samples, rows top to bottom as they are in the file.
void read_stored(TIFF* tif, const TiffSession& session, const Stored& s, std::uint8_t* out) {
  const std::size_t pixel = std::size_t{s.samples} * s.bits / 8;
  const std::size_t row = pixel * s.width;
  if (TIFFIsTiled(tif)) {
    const auto tile_w = field_or<std::uint32_t>(tif, TIFFTAG_TILEWIDTH, 0);
    const auto tile_h = field_or<std::uint32_t>(tif, TIFFTAG_TILELENGTH, 0);
    if (tile_w == 0 || tile_h == 0) throw Error("TIFF tile size missing");
    // The tile buffer counts against the size limit with the picture (see decode_tiff).
    const tmsize_t tile_size = TIFFTileSize(tif);
    if (tile_size <= 0 || static_cast<std::size_t>(tile_size) < pixel * tile_w * tile_h)
      session.fail("bad TIFF tile size");
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    for (std::uint32_t ty = 0; ty < s.height; ty += tile_h) {
      for (std::uint32_t tx = 0; tx < s.width; tx += tile_w) {
        check_work_stop();
        if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) session.fail("cannot read TIFF tile");
        const std::uint32_t rows = std::min(tile_h, s.height - ty);
        const std::size_t bytes = pixel * std::min(tile_w, s.width - tx);
        for (std::uint32_t y = 0; y < rows; ++y)
          std::memcpy(out + (ty + y) * row + tx * pixel, tile.data() + y * pixel * tile_w, bytes);
      }
    }
    return;
  }
  auto rows_per_strip = field_or<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, s.height);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, s.height);
  for (std::uint32_t y = 0; y < s.height; y += rows_per_strip) {
    check_work_stop();
    const std::size_t wanted = row * std::min(rows_per_strip, s.height - y);
    const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), out + y * row,
                                              static_cast<tmsize_t>(wanted));
    if (got < 0 || static_cast<std::size_t>(got) < wanted) session.fail("cannot read TIFF strip");
  }
}

template <class T>
void unpremultiply(T* samples, std::size_t pixels, std::size_t channels, double max) {
  for (std::size_t i = 0; i < pixels; ++i, samples += channels) {
    const T a = samples[channels - 1];
    if (a == 0) continue;
    for (std::size_t c = 0; c + 1 < channels; ++c) {
      if constexpr (std::is_floating_point_v<T>) {
        samples[c] = samples[c] / a;
      } else {
        const double v = std::round(samples[c] * max / a);
        samples[c] = static_cast<T>(std::min(v, max));
      }
    }
  }
}

DecodedImage read_direct(TIFF* tif, const TiffSession& session, const Stored& s,
                         PixelLayout layout) {
  DecodedImage image = allocate_image(s.width, s.height, layout);
  const std::size_t pixels = std::size_t{s.width} * s.height;
  if (s.is_float && s.samples <= 2) {
    // Grey floating point: there is no float grey layout, so grey goes into all three colours.
    std::vector<float> grey(pixels * s.samples);
    read_stored(tif, session, s, reinterpret_cast<std::uint8_t*>(grey.data()));
    auto* out = reinterpret_cast<float*>(image.pixels.data());
    for (std::size_t i = 0; i < pixels; ++i) {
      const float* in = grey.data() + i * s.samples;
      *out++ = in[0];
      *out++ = in[0];
      *out++ = in[0];
      if (s.alpha) *out++ = in[1];
    }
  } else {
    read_stored(tif, session, s, image.pixels.data());
  }
  if (s.premultiplied) {
    const std::size_t channels = channel_count(layout);
    if (s.is_float)
      unpremultiply(reinterpret_cast<float*>(image.pixels.data()), pixels, channels, 1.0);
    else if (s.bits == 16)
      unpremultiply(reinterpret_cast<std::uint16_t*>(image.pixels.data()), pixels, channels,
                    65535.0);
    else
      unpremultiply(image.pixels.data(), pixels, channels, 255.0);
  }
  return image;
}

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* img) const { TIFFRGBAImageEnd(img); }
};

// Palettes, bilevel, YCbCr, CMYK, separate planes and the rest, through libtiff's own
// conversion to 8-bit RGBA.
DecodedImage read_general(TIFF* tif, const TiffSession& session, const Stored& s) {
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) throw Error(message);
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageBegin(&img, tif, 0, message)) throw Error(message);
  std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&img);
  img.orientation = ORIENTATION_TOPLEFT;
  img.req_orientation = ORIENTATION_TOPLEFT;
  const bool alpha = img.alpha != 0;

  DecodedImage image = allocate_image(s.width, s.height, PixelLayout::Rgba8);
  auto* raster = reinterpret_cast<std::uint32_t*>(image.pixels.data());
  if (!TIFFRGBAImageGet(&img, raster, s.width, s.height)) session.fail("cannot read TIFF image");
  end.reset();

  // libtiff packs each pixel as one 32-bit word, with alpha premultiplied.
  const std::size_t pixels = std::size_t{s.width} * s.height;
  std::uint8_t* out = image.pixels.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t p = raster[i];
    const std::uint8_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
    if (alpha) {
      out[4 * i] = r, out[4 * i + 1] = g, out[4 * i + 2] = b, out[4 * i + 3] = a;
    } else {
      out[3 * i] = r, out[3 * i + 1] = g, out[3 * i + 2] = b;  // never overtakes the reading
    }
  }
  if (!alpha) {
    // Kept in the RGBA buffer: a buffer of the RGB size would be a second copy at once.
    image.layout = PixelLayout::Rgb8;
    image.pixels.resize(pixels * 3);
  } else {
    unpremultiply(image.pixels.data(), pixels, 4, 255.0);
  }
  return image;
}

}  // namespace

DecodedImage decode_tiff(const InputFile& file) {
  const TiffSession session(file);
  TIFF* tif = session.get();

  Stored s{};
  s.width = field_or<std::uint32_t>(tif, TIFFTAG_IMAGEWIDTH, 0);
  s.height = field_or<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH, 0);
  s.samples = field_or<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  s.bits = field_or<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
  if (s.width == 0 || s.height == 0) throw Error("TIFF has no pixels");

  // The size limit bounds everything held at once: the picture, our tile buffer or grey
  // samples, or the strip or tile buffer libtiff's RGBA reader keeps (one per plane, up to four,
  // for separate planes). Each part is capped just over the limit, so the sum cannot wrap.
  const auto part = [](std::uint64_t bytes) { return std::min(bytes, kMaxDecodedBytes + 1); };
  const bool tiled = TIFFIsTiled(tif);
  const std::optional<PixelLayout> layout = direct_layout(tif, s);
  std::uint64_t working = 0;
  if (layout) {
    if (tiled) working += part(TIFFTileSize64(tif));
    if (s.is_float && s.samples <= 2)
      working += part(std::uint64_t{s.width} * s.height) * s.samples * sizeof(float);
  } else {
    const bool separate = field_or<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ==
                          PLANARCONFIG_SEPARATE;
    working = part(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif)) * (separate ? 4 : 1);
  }
  check_decoded_size(s.width, s.height, layout.value_or(PixelLayout::Rgba8), working);
  check_stored_data(tif, session, s, file.size());
  return layout ? read_direct(tif, session, s, *layout) : read_general(tif, session, s);
}

}  // namespace tw
