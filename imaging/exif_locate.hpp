#pragma once

#include <memory>

#include "imaging/exif_reader.hpp"
#include "imaging/image_format.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// The EXIF block of a file: a TIFF file's own structure, the APP1 "Exif" segment of a JPEG
// file, the eXIf chunk of a PNG file, or the EXIF chunk of a WebP file. Null when the format
// carries none or the file has none. Only segment and chunk headers are read to find it; the
// JPEG segment (at most 64 KiB) is loaded, the others are read in place.
std::unique_ptr<ExifSource> locate_exif(ImageFormat format, InputFile file);

}  // namespace tw
