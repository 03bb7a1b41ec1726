// Every header reader, and the EXIF locators of the four containers, on the same bytes.
#include <cstdint>

#include "base/error.hpp"
#include "fuzz/memory_file.hpp"
#include "imaging/exif_facts.hpp"
#include "imaging/exif_locate.hpp"
#include "imaging/image_dimensions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tw::ImageFormat;
  const tw::fuzz::MemoryFile memory(data, size);
  // One open file serves all the header readers below.
  const tw::InputFile file = memory.open();
  for (ImageFormat format :
       {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::WebP, ImageFormat::Tiff,
        ImageFormat::Dds, ImageFormat::Bmp, ImageFormat::Ico, ImageFormat::Hdr, ImageFormat::Avif,
        ImageFormat::OpenExr, ImageFormat::Qoi, ImageFormat::Pnm, ImageFormat::Farbfeld,
        ImageFormat::Tga}) {
    // The try sits inside the loop, so a format that refuses the bytes does not keep the later
    // ones from running.
    try {
      tw::read_dimensions(format, file);
    } catch (const tw::Error&) {
    }
  }
  for (ImageFormat format :
       {ImageFormat::Tiff, ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::WebP}) {
    try {
      // Here each format opens a descriptor of its own, since the source is moved on into the fact
      // reader. A source that tests false skips that reader, and meta starts fresh for each
      // format.
      if (auto source = tw::locate_exif(format, memory.open())) {
        tw::ImageMeta meta;
        tw::read_exif_facts(std::move(source), meta);
      }
    } catch (const tw::Error&) {
    }
  }
  return 0;
}
