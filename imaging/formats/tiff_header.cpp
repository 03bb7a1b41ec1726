/*
 * Opens the file as a libtiff session and asks it for the width and length tags; if either is
 * absent, the session reports the failure.
 */
#include "imaging/formats/tiff_header.hpp"

#include <tiffio.h>

#include <cstdint>
#include <memory>

#include "imaging/formats/tiff_handlers.hpp"

namespace tw {

Dimensions read_tiff_dimensions(const InputFile& file) {
  const TiffSession tiff(file);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
    tiff.fail("TIFF directory has no image size");
  return {width, height};
}

}  // namespace tw
