#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tw {

enum class ImageFormat {
  Png,
  Jpeg,
  Gif,
  WebP,
  Tiff,
  Dds,
  Bmp,
  Ico,
  Hdr,
  Avif,
  OpenExr,
  Qoi,
  Pnm,
  Farbfeld,
  Tga,
};

// How many leading bytes detect_format looks at.
inline constexpr std::size_t kSignatureBytes = 16;

// The format by its leading bytes, else by the extension of `file_name` (ASCII case ignored).
std::optional<ImageFormat> detect_format(std::span<const std::uint8_t> head,
                                         std::string_view file_name);

std::optional<ImageFormat> format_from_signature(std::span<const std::uint8_t> head);
std::optional<ImageFormat> format_from_extension(std::string_view file_name);

// AVIF is recognised but has neither a header reader nor a decoder.
bool is_decodable(ImageFormat format);

std::string_view format_name(ImageFormat format);

}  // namespace tw
