/*
 * Finds the size of a picture by handing the file to the header reader of its format. The format
 * is the caller's choice and is not checked against the bytes here. Whatever reader ran, its
 * result passes through one test for empty sides, so callers get a width and height of at least 1
 * or an exception.
 */
#include "imaging/image_dimensions.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "imaging/formats/bmp_header.hpp"
#include "imaging/formats/dds_header.hpp"
#include "imaging/formats/farbfeld_header.hpp"
#include "imaging/formats/gif_header.hpp"
#include "imaging/formats/hdr_header.hpp"
#include "imaging/formats/ico_header.hpp"
#include "imaging/formats/jpeg_header.hpp"
#include "imaging/formats/openexr_header.hpp"
#include "imaging/formats/png_header.hpp"
#include "imaging/formats/pnm_header.hpp"
#include "imaging/formats/qoi_header.hpp"
#include "imaging/formats/tga_header.hpp"
#include "imaging/formats/tiff_header.hpp"
#include "imaging/formats/webp_header.hpp"

namespace tw {

namespace {

// Some readers return just the size, others a larger header from which only the dimensions are
// kept.
Dimensions dispatch(ImageFormat format, const InputFile& file) {
  switch (format) {
    case ImageFormat::Png:
      return read_png_dimensions(file);
    case ImageFormat::Jpeg:
      return read_jpeg_dimensions(file);
    case ImageFormat::Gif:
      return read_gif_dimensions(file);
    case ImageFormat::WebP:
      return read_webp_dimensions(file);
    case ImageFormat::Tiff:
      return read_tiff_dimensions(file);
    case ImageFormat::OpenExr:
      return read_openexr_dimensions(file);
    case ImageFormat::Qoi:
      return read_qoi_header(file).dimensions;
    case ImageFormat::Bmp:
      return read_bmp_header(file).dimensions;
    case ImageFormat::Ico:
      // An ICO file can hold several pictures; the size is that of the entry this call selects.
      return select_ico_entry(file).dimensions;
    case ImageFormat::Tga:
      return read_tga_header(file).dimensions;
    case ImageFormat::Pnm:
      return read_pnm_header(file).dimensions;
    case ImageFormat::Farbfeld:
      return read_farbfeld_header(file).dimensions;
    case ImageFormat::Hdr:
      return read_hdr_header(file).dimensions;
    case ImageFormat::Dds:
      return read_dds_header(file).dimensions;
    // Leaves the switch for the throw below, where a value outside the enum would end up too.
    case ImageFormat::Avif:
      break;
  }
  throw Error(fmt::format("no decoder for {} images", format_name(format)));
}

}  // namespace

Dimensions read_dimensions(ImageFormat format, const InputFile& file) {
  const Dimensions dims = dispatch(format, file);
  // One empty side is enough: a 0x5 picture is refused, and the message shows both numbers.
  if (dims.width == 0 || dims.height == 0)
    throw Error(fmt::format("{} image has no pixels ({}x{})", format_name(format), dims.width,
                            dims.height));
  return dims;
}

}  // namespace tw
