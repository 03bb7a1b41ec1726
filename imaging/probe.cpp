#include "imaging/probe.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "imaging/exif_facts.hpp"
#include "imaging/exif_locate.hpp"
#include "imaging/exif_reader.hpp"
#include "imaging/image_dimensions.hpp"
#include "imaging/image_format.hpp"
#include "imaging/input_file.hpp"

namespace tw {

namespace {

// EXIF trouble of any kind leaves the facts at their defaults; it never fails the probe.
void read_exif_facts(const std::filesystem::path& path, ImageFormat format, ImageMeta& meta) {
  std::unique_ptr<ExifSource> source;
  try {
    source = locate_exif(format, InputFile::open(path));
  } catch (...) {
    return;
  }
  if (source) read_exif_facts(std::move(source), meta);
}

}  // namespace

ImageMeta probe_image(const std::filesystem::path& path) {
  ImageMeta meta;
  std::optional<ImageFormat> format;
  {
    const InputFile file = with_context(fmt::format("Failed to open: {}", path_to_text(path)),
                                        [&] { return InputFile::open(path); });
    std::uint8_t head[kSignatureBytes];
    const std::size_t n = file.read_at(0, head);
    format = detect_format({head, n}, path_to_text(path.filename()));

    with_context(fmt::format("Failed to read dimensions: {}", path_to_text(path)), [&] {
      if (!format) throw Error("unknown image format");
      const Dimensions dims = read_dimensions(*format, file);
      meta.width = dims.width;
      meta.height = dims.height;
    });
  }
  // The header file is closed; the EXIF reader opens the file afresh.
  read_exif_facts(path, *format, meta);
  return meta;
}

}  // namespace tw
