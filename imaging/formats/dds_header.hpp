#pragma once

#include <cstdint>
#include <optional>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// Pixel-format flags.
inline constexpr std::uint32_t kDdsAlphaPixels = 0x1;
inline constexpr std::uint32_t kDdsAlphaOnly = 0x2;
inline constexpr std::uint32_t kDdsFourCc = 0x4;
inline constexpr std::uint32_t kDdsRgb = 0x40;
inline constexpr std::uint32_t kDdsLuminance = 0x20000;

// A four-character code as `four_cc` holds it.
constexpr std::uint32_t dds_four_cc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// The fields of the 128-byte DDS header (magic included) that describe the top-level surface.
struct DdsHeader {
  Dimensions dimensions;
  std::uint32_t flags = 0;
  std::uint32_t mip_map_count = 0;
  std::uint32_t pixel_format_flags = 0;  // kDds* flags
  std::uint32_t four_cc = 0;             // as stored, little-endian ("DXT1" reads 0x31545844)
  std::uint32_t rgb_bit_count = 0;
  std::uint32_t r_mask = 0, g_mask = 0, b_mask = 0, a_mask = 0;
  std::uint32_t caps = 0, caps2 = 0;
  std::optional<std::uint32_t> dxgi_format;  // from the extra header of "DX10" files
  std::uint64_t data_offset = 0;             // 128, or 148 with the DX10 header
};

DdsHeader read_dds_header(const InputFile& file);

}  // namespace tw
