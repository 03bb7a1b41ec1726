// Files whose headers the decoders refuse must be refused by the probe as well, since both read
// them through the same header reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/image_dimensions.hpp"
#include "imaging/image_format.hpp"
#include "imaging/input_file.hpp"
#include "tests/imaging/byte_fields.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

using test::le16;
using test::le32;

using namespace std::string_literals;

// Builds the 18-byte TGA header for a 2 by 2 picture, the nine zeros covering the colour map
// fields and the origin, then 64 zero bytes as data.
std::string tga(unsigned map_type, unsigned type, unsigned depth) {
  return "\0"s + char(map_type) + char(type) + std::string(9, '\0') + le16(2) + le16(2) +
         char(depth) + '\0' + std::string(64, '\0');
}

// A 40-byte information header with the given depth and compression.
std::string dib(std::int32_t width, std::int32_t height, unsigned bpp, std::uint32_t compression,
                std::uint32_t size = 40) {
  // The size field can lie: with 16 it announces a short header, yet 40 bytes are still written,
  // so the refusal can't come from running out of bytes.
  std::string info =
      le32(size) + le32(width) + le32(height) + le16(1) + le16(bpp) + le32(compression);
  info.resize(std::max<std::size_t>(size, 40), '\0');
  return info;
}

// The default offset of 54 is the 14-byte file header plus 40. The file ends at 1078, so an offset
// of 2^20 points far outside it.
std::string bmp(const std::string& info, std::uint32_t offset = 54) {
  return "BM"s + le32(0) + le32(0) + le32(offset) + info + std::string(1024, '\0');
}

// The fields after the signature add up to the announced 124 bytes. A valid pixel format size is
// 32.
std::string dds(std::uint32_t pixel_format_size) {
  return "DDS "s + le32(124) + le32(0x1007) + le32(2) + le32(2) + std::string(56, '\0') +
         le32(pixel_format_size) + le32(0x4) + "DXT1" + std::string(40, '\0') +
         std::string(64, '\0');
}

TEST(HeaderAgreement, WhatTheDecoderRefusesTheProbeRefuses) {
  const std::string rgbe(64, '\x40');
  struct Case {
    const char* name;
    ImageFormat format;
    std::string bytes;
  };
  // In the icon, the image starts at 22, after a 6-byte directory head and one 16-byte entry, and
  // 1064 is 40 header bytes plus 1024 of data. Its bitmap height of 4 is twice the picture's
  // because the mask is counted in, so only the compression is left to object to.
  const Case cases[] = {
      {"hdr XYZE pixels", ImageFormat::Hdr,
       "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 2\n" + rgbe},
      {"hdr size without a space", ImageFormat::Hdr, "#?RADIANCE\n\n-Y2 +X 2\n" + rgbe},
      {"hdr size of 2^31", ImageFormat::Hdr, "#?RADIANCE\n\n-Y 1 +X 2147483648\n" + rgbe},
      {"tga grey at 24 bits", ImageFormat::Tga, tga(0, 3, 24)},
      {"tga colour-mapped without a map", ImageFormat::Tga, tga(0, 1, 8)},
      {"bmp embedded JPEG", ImageFormat::Bmp, bmp(dib(2, 2, 24, 4))},
      {"bmp 16-byte OS/2 header", ImageFormat::Bmp, bmp(dib(2, 2, 24, 0, 16))},
      {"bmp pixels past the end", ImageFormat::Bmp, bmp(dib(2, 2, 24, 0), 1u << 20)},
      {"dds pixel format size", ImageFormat::Dds, dds(24)},
      {"ico run-length bitmap", ImageFormat::Ico,
       "\0\0\1\0\1\0"s + "\2\2\0\0"s + le16(1) + le16(8) + le32(1064) + le32(22) + dib(2, 4, 8, 1) +
           std::string(1024, '\0')},
      {"pnm number glued to the magic", ImageFormat::Pnm, "P62 2 255\n" + std::string(12, '\0')},
  };
  const TempDir dir;
  int counter = 0;
  for (const Case& c : cases) {
    const auto path = dir.path() / std::to_string(counter++);
    write_file(path, c.bytes);
    // Opened outside the EXPECT_THROWs, so a failure to open the file can't pass for a refused
    // header.
    const InputFile file = InputFile::open(path);
    EXPECT_THROW(decode_image(c.format, file), Error) << c.name;
    EXPECT_THROW(read_dimensions(c.format, file), Error) << c.name;
  }
}

}  // namespace
}  // namespace tw
