// The EXIF block reader and the facts taken from it, on arbitrary bytes.
#include <cstdint>
#include <string_view>

#include "imaging/exif_facts.hpp"
#include "imaging/exif_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::ImageMeta meta;
  tw::read_exif_facts(tw::memory_exif_source({data, data + size}), meta);
  tw::parse_exif_date({reinterpret_cast<const char*>(data), size});
  return 0;
}
