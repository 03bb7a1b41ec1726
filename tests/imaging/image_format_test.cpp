/*
 * Checks that detect_format names a picture's format from its first bytes and falls back to the
 * file name's extension when they match no signature. A table pairs each head and name with the
 * expected format, where nullopt means not recognised. A second test places a signature too late
 * to count and shows that recognising a format and being able to decode it are separate questions.
 */
#include "imaging/image_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

// The view owns nothing, so the string must outlive it; both callers pass a named string.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ImageFormat, DetectsBySignatureThenByExtension) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    std::string name;
    std::optional<ImageFormat> expected;
  };
  // The s suffix keeps embedded zero bytes, at which a plain literal would end when turned into a
  // string. The AVIF and HEIC heads are split in two because the f of "ftyp" would otherwise be
  // read as a further hex digit of \x1c.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n...."s, "photo.jpg", ImageFormat::Png},  // signature beats extension
      {"\xff\xd8\xff\xe0"s, "x", ImageFormat::Jpeg},
      {"GIF87a"s, "x", ImageFormat::Gif},
      {"GIF89a"s, "x", ImageFormat::Gif},
      {"RIFF\1\2\3\4WEBPVP8 "s, "x", ImageFormat::WebP},
      {"RIFF\1\2\3\4WAVE"s, "x", std::nullopt},
      {"MM\0*"s, "x", ImageFormat::Tiff},
      {"II*\0"s, "x", ImageFormat::Tiff},
      {"DDS |"s, "x", ImageFormat::Dds},
      {"BM"s, "x", ImageFormat::Bmp},
      {"\0\0\1\0\1\0"s, "x", ImageFormat::Ico},
      {"#?RADIANCE\n"s, "x", ImageFormat::Hdr},
      {"\0\0\0\x1c"
       "ftypavif"s,
       "x", ImageFormat::Avif},
      {"\0\0\0\x1c"
       "ftypheic"s,
       "x.heic", std::nullopt},
      {"\x76\x2f\x31\x01"s, "x", ImageFormat::OpenExr},
      {"qoif"s, "x", ImageFormat::Qoi},
      {"P1"s, "x", ImageFormat::Pnm},
      {"P7"s, "x", ImageFormat::Pnm},
      {"P8"s, "x", std::nullopt},
      {"farbfeld"s, "x", ImageFormat::Farbfeld},
      {"\0\0\2\0"s, "picture.tga", ImageFormat::Tga},  // TGA has no signature
      {"\0\0\2\0"s, "PICTURE.TGA", ImageFormat::Tga},
      {"\0\0\2\0"s, "picture", std::nullopt},
      {"\0\0\2\0"s, "picture.", std::nullopt},
      {"\0\0\2\0"s, ".tga", std::nullopt},  // a hidden name has no extension
      {""s, "a.JFIF", ImageFormat::Jpeg},
      {""s, "a.apng", ImageFormat::Png},
      {""s, "a.pam", ImageFormat::Pnm},
      {""s, "a.ff", ImageFormat::Farbfeld},
      {""s, "a.Tif", ImageFormat::Tiff},
      {""s, "a.heic", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_format(bytes(c.head), c.name), c.expected) << c.name;
}

TEST(ImageFormat, OnlyTheFirstSixteenBytesCount) {
  // Here "ftyp" starts at byte 12 instead of 4, and the brand fills bytes 16 to 19, beyond the
  // part that counts.
  const std::string head = std::string(12, 'x') + "ftypavif";
  EXPECT_EQ(detect_format(bytes(head), "x"), std::nullopt);
  EXPECT_FALSE(is_decodable(ImageFormat::Avif));
  EXPECT_TRUE(is_decodable(ImageFormat::Tga));
}

}  // namespace
}  // namespace tw
