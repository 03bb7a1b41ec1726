/*
 * Finds the EXIF block of a picture file and wraps it as an ExifSource. Depending on the format,
 * locate_exif takes the whole file or walks its segments or chunks up to the first match. An
 * "Exif\0\0" prefix is cut off for JPEG and WebP, because the offsets inside the block count from
 * the TIFF header behind it.
 */
#include "imaging/exif_locate.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/formats/jpeg_header.hpp"
#include "imaging/formats/png_header.hpp"
#include "imaging/formats/webp_header.hpp"

namespace tw {

namespace {

constexpr char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint8_t kApp1 = 0xE1;

std::unique_ptr<ExifSource> from_jpeg(const InputFile& file) {
  std::unique_ptr<ExifSource> found;
  // The callback returns true to go on to the next segment and false to stop.
  walk_jpeg_segments(file, [&](const JpegSegment& segment) {
    // APP1 is shared with other kinds of data, so the marker alone decides nothing. The length
    // test keeps the comparison below inside the buffer.
    if (segment.marker != kApp1 || segment.length < sizeof kExifPrefix) return true;
    std::vector<std::uint8_t> data(segment.length);
    file.read_exact_at(segment.data_offset, data);
    if (std::memcmp(data.data(), kExifPrefix, sizeof kExifPrefix) != 0) return true;  // XMP etc.
    data.erase(data.begin(), data.begin() + sizeof kExifPrefix);
    found = memory_exif_source(std::move(data));
    return false;
  });
  return found;
}

}  // namespace

std::unique_ptr<ExifSource> locate_exif(ImageFormat format, InputFile file) {
  switch (format) {
    case ImageFormat::Tiff: {
      // Read in a statement of its own: as an argument next to std::move(file) it could be
      // evaluated after the move.
      const std::uint64_t size = file.size();
      return file_exif_source(std::move(file), 0, size);
    }
    case ImageFormat::Jpeg:
      return from_jpeg(file);
    case ImageFormat::Png: {
      std::optional<PngChunk> exif;
      walk_png_chunks(file, [&](const PngChunk& chunk) {
        if (std::memcmp(chunk.type, "eXIf", 4) == 0) exif = chunk;
        // Ends the walk at the first match, so a later eXIf chunk is ignored.
        return !exif;
      });
      if (!exif) return nullptr;
      return file_exif_source(std::move(file), exif->data_offset, exif->length);
    }
    case ImageFormat::WebP: {
      std::optional<RiffChunk> exif;
      walk_webp_chunks(file, [&](const RiffChunk& chunk) {
        if (std::memcmp(chunk.fourcc, "EXIF", 4) == 0) exif = chunk;
        return !exif;
      });
      if (!exif) return nullptr;
      std::uint64_t offset = exif->data_offset;
      std::uint64_t length = exif->length;
      // Some writers keep JPEG's "Exif\0\0" in front of the TIFF structure.
      char prefix[sizeof kExifPrefix];
      // A chunk shorter than the prefix, or a short read, counts as having none. With the prefix,
      // offset 100 and length 50 become 106 and 44.
      if (length >= sizeof prefix &&
          file.read_at(offset, {reinterpret_cast<std::uint8_t*>(prefix), sizeof prefix}) ==
              sizeof prefix &&
          std::memcmp(prefix, kExifPrefix, sizeof prefix) == 0) {
        offset += sizeof prefix;
        length -= sizeof prefix;
      }
      return file_exif_source(std::move(file), offset, length);
    }
    default:
      return nullptr;
  }
}

}  // namespace tw
