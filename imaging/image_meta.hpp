#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

struct CaptureDate {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  bool operator==(const CaptureDate&) const = default;
};

// What the probe learns without decoding pixels.
struct ImageMeta {
  std::uint32_t width = 0;   // as stored, not rotated
  std::uint32_t height = 0;  // as stored, not rotated
  std::uint16_t orientation = 1;
  bool has_exif = false;
  std::optional<std::string> camera;
  std::optional<CaptureDate> date;
  bool operator==(const ImageMeta&) const = default;
};

}  // namespace tw
