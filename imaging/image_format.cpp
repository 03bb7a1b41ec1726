/*
 * Recognises image formats by their leading bytes and, when those match nothing, by the file
 * name's extension. The bytes win over the name, so PNG data in a file called a.jpg is PNG. TGA
 * has no signature test here and is found by extension alone. Decodability and display names are
 * answered from the enum value, without looking at a file.
 */
#include "imaging/image_format.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/file_name.hpp"
#include "base/text.hpp"

namespace tw {

namespace {

// The length test comes first, so a short or empty head is simply no match and memcmp stays inside
// it.
bool starts_with(std::span<const std::uint8_t> head, std::string_view prefix, std::size_t at = 0) {
  return head.size() >= at + prefix.size() &&
         std::memcmp(head.data() + at, prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::optional<ImageFormat> format_from_signature(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  if (starts_with(head, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts_with(head, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
  if (starts_with(head, "GIF89a"sv) || starts_with(head, "GIF87a"sv)) return ImageFormat::Gif;
  // Bytes 4 to 7 hold the RIFF size, which varies, so the two tags are compared apart. RIFF alone
  // would also match other containers, such as WAV.
  if (starts_with(head, "RIFF"sv) && starts_with(head, "WEBP"sv, 8)) return ImageFormat::WebP;
  // The sv suffix keeps the zero byte in the length. Taken as a C string, the first pattern would
  // end after MM and match far more than TIFF.
  if (starts_with(head, "MM\0*"sv) || starts_with(head, "II*\0"sv)) return ImageFormat::Tiff;
  if (starts_with(head, "DDS "sv)) return ImageFormat::Dds;
  if (starts_with(head, "BM"sv)) return ImageFormat::Bmp;
  if (starts_with(head, "\0\0\1\0"sv)) return ImageFormat::Ico;
  if (starts_with(head, "#?RADIANCE"sv)) return ImageFormat::Hdr;
  // The first 4 bytes are the big-endian length of the ftyp box; two leading zeros mean a length
  // below 65536.
  if (starts_with(head, "\0\0"sv) && starts_with(head, "ftypavif"sv, 4)) return ImageFormat::Avif;
  if (starts_with(head, "\x76\x2f\x31\x01"sv)) return ImageFormat::OpenExr;
  if (starts_with(head, "qoif"sv)) return ImageFormat::Qoi;
  // P1 to P7 all give Pnm, which matches the table below, where pam shares that format with pbm,
  // pgm and ppm.
  if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7')
    return ImageFormat::Pnm;
  if (starts_with(head, "farbfeld"sv)) return ImageFormat::Farbfeld;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(std::string_view file_name) {
  const auto ext = split_file_name(file_name).extension;
  if (!ext || ext->empty()) return std::nullopt;
  struct Entry {
    std::string_view ext;
    ImageFormat format;
  };
  // Keys must be lowercase, since the extension is lowered before the comparison; an uppercase key
  // would never match.
  static constexpr Entry kTable[] = {
      {"png", ImageFormat::Png},     {"apng", ImageFormat::Png},  {"jpg", ImageFormat::Jpeg},
      {"jpeg", ImageFormat::Jpeg},   {"jfif", ImageFormat::Jpeg}, {"gif", ImageFormat::Gif},
      {"webp", ImageFormat::WebP},   {"tif", ImageFormat::Tiff},  {"tiff", ImageFormat::Tiff},
      {"dds", ImageFormat::Dds},     {"bmp", ImageFormat::Bmp},   {"ico", ImageFormat::Ico},
      {"hdr", ImageFormat::Hdr},     {"avif", ImageFormat::Avif}, {"exr", ImageFormat::OpenExr},
      {"qoi", ImageFormat::Qoi},     {"pbm", ImageFormat::Pnm},   {"pgm", ImageFormat::Pnm},
      {"ppm", ImageFormat::Pnm},     {"pam", ImageFormat::Pnm},   {"pnm", ImageFormat::Pnm},
      {"ff", ImageFormat::Farbfeld}, {"tga", ImageFormat::Tga},
  };
  const std::string lower = ascii_lower(*ext);
  for (const auto& entry : kTable)
    if (entry.ext == lower) return entry.format;
  return std::nullopt;
}

std::optional<ImageFormat> detect_format(std::span<const std::uint8_t> head,
                                         std::string_view file_name) {
  // A file may be shorter than kSignatureBytes, and first() must not be asked for more than the
  // span holds. A new signature has to end within those 16 bytes to be seen from here; the
  // furthest now ends at byte 12.
  if (auto format = format_from_signature(head.first(std::min(head.size(), kSignatureBytes))))
    return format;
  return format_from_extension(file_name);
}

bool is_decodable(ImageFormat format) {
  // A format added to the enum counts as decodable until it is excluded here.
  return format != ImageFormat::Avif;
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Gif:
      return "GIF";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Dds:
      return "DDS";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Ico:
      return "ICO";
    case ImageFormat::Hdr:
      return "Radiance HDR";
    case ImageFormat::Avif:
      return "AVIF";
    case ImageFormat::OpenExr:
      return "OpenEXR";
    case ImageFormat::Qoi:
      return "QOI";
    case ImageFormat::Pnm:
      return "PNM";
    case ImageFormat::Farbfeld:
      return "Farbfeld";
    case ImageFormat::Tga:
      return "TGA";
  }
  return "unknown";
}

}  // namespace tw
