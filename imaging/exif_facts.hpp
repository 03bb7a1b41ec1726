#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "imaging/exif_reader.hpp"
#include "imaging/image_meta.hpp"

namespace tw {

// EXIF tags the probe reads.
inline constexpr std::uint16_t kTagOrientation = 0x0112;
inline constexpr std::uint16_t kTagDateTime = 0x0132;
inline constexpr std::uint16_t kTagMake = 0x010F;
inline constexpr std::uint16_t kTagModel = 0x0110;
inline constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;

// Sets `has_exif`, `orientation`, `date` and `camera` of `meta` from `block`. A block without any
// field leaves `meta` untouched; a missing or unusable tag leaves only its own fact unset.
void apply_exif(const ExifBlock& block, ImageMeta& meta);

// Parses the block in `source` and applies it to `meta`. A block that cannot be read (damaged,
// too many directories) leaves the EXIF facts of `meta` at their defaults; this never throws.
void read_exif_facts(std::unique_ptr<ExifSource> source, ImageMeta& meta) noexcept;

// The date of an EXIF date-time text "YYYY:MM:DD hh:mm:ss" (anything after those 19 bytes is
// ignored). Every digit position must hold a digit and every separator be in place; the
// numbers are not range-checked, and the time is checked for digits only.
std::optional<CaptureDate> parse_exif_date(std::string_view text);

}  // namespace tw
