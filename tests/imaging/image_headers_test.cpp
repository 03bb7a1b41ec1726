/*
 * Builds small picture files byte by byte and checks what the header readers make of them. The
 * helpers return whole files as strings; the fixture writes each to a temporary directory and
 * opens it as the InputFile the readers take. One large table goes through read_dimensions, where
 * an Error counts as a refusal, and nearly all its valid rows describe a 5 by 3 picture so that
 * swapped sides show. The remaining tests call single readers to check details that the dimensions
 * alone hide, such as data offsets, scanline order and the choice of an icon entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "imaging/formats/bmp_header.hpp"
#include "imaging/formats/dds_header.hpp"
#include "imaging/formats/hdr_header.hpp"
#include "imaging/formats/ico_header.hpp"
#include "imaging/formats/pnm_header.hpp"
#include "imaging/image_dimensions.hpp"
#include "imaging/image_format.hpp"
#include "imaging/input_file.hpp"
#include "tests/imaging/byte_fields.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

using test::be32;
using test::le16;
using test::le32;

using namespace std::string_literals;

// A BMP file: file header and a BITMAPINFOHEADER of the given size fields.
std::string bmp(std::int32_t width, std::int32_t height, std::uint32_t info_size = 40) {
  // Negative sizes are stored in two's complement, so a height of -3 is written as 0xFFFFFFFD. At
  // least 40 bytes follow whatever size the first field states, which lets a row announce 20 and
  // be refused for that value alone.
  std::string info = le32(info_size) + le32(static_cast<std::uint32_t>(width)) +
                     le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(24) + le32(0);
  info.resize(std::max<std::size_t>(info_size, 40), '\0');
  return "BM"s + le32(0) + le32(0) + le32(14 + 40) + info + std::string(64, '\0');
}

// An 18-byte header without a colour map, so only the type and the depth decide whether it is
// accepted.
std::string tga(std::uint8_t type, std::uint8_t depth) {
  return "\0\0"s + char(type) + std::string(9, '\0') + le16(5) + le16(3) + char(depth) + '\0' +
         std::string(60, '\0');
}

std::string dds(std::uint32_t header_size, const std::string& four_cc) {
  // DDS stores the height before the width, hence 3 and then 5. The resize fills the header up to
  // 128 bytes, the signature included.
  std::string h = "DDS "s + le32(header_size) + le32(0x100F) + le32(3) + le32(5) + le32(0) +
                  le32(0) + le32(1) + std::string(44, '\0') + le32(32) + le32(0x4) + four_cc;
  h.resize(128, '\0');
  // These 20 bytes are the extended header when four_cc is "DX10", with 28 as its format; for
  // "DXT1" they are simply the first bytes of the pixel data.
  return h + le32(28) + std::string(16, '\0') + std::string(60, '\0');
}

// GoogleTest creates a new object for each test, so the directory and the counter start afresh
// every time.
class Headers : public ::testing::Test {
 protected:
  // Each call takes a new name, so a file opened earlier in the same test is never overwritten.
  // The names carry no extension; the format has to come from the caller.
  InputFile file(const std::string& bytes) {
    const auto path = dir_.path() / ("f" + std::to_string(counter_++));
    write_file(path, bytes);
    return InputFile::open(path);
  }
  // The dimensions, or nothing when the reader refuses the header.
  std::optional<Dimensions> dims(ImageFormat format, const std::string& bytes) {
    // Only Error means a refusal. Anything else thrown passes through and fails the test.
    try {
      return read_dimensions(format, file(bytes));
    } catch (const Error&) {
      return std::nullopt;
    }
  }
  TempDir dir_;
  int counter_ = 0;
};

TEST_F(Headers, DimensionsOrRefusal) {
  const Dimensions five_by_three{5, 3};
  // Left empty: it stands for a header that must be rejected.
  const std::optional<Dimensions> refused;
  const std::string hdr_head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
  const std::string pixels(64, '\x80');
  struct Case {
    const char* name;
    ImageFormat format;
    std::string bytes;
    std::optional<Dimensions> expected;
  };
  // Some rows rest on arithmetic. The WebP canvas is stored less one, so 4 and 2 mean 5 by 3. The
  // QOI sides of 20000 are harmless alone, but their product is 400 million pixels. The lowest BMP
  // height has no positive counterpart in 32 signed bits, so its size must be formed as unsigned
  // 2147483648. In the first JPEG row the frame header's length of 17 is 8 bytes plus 3 for each
  // of three components, and stray bytes and a fill 0xFF come before it.
  const Case cases[] = {
      // Radiance HDR: all eight orientations give the picture's X and Y sizes.
      {"hdr -Y +X", ImageFormat::Hdr, hdr_head + "-Y 3 +X 5\n" + pixels, five_by_three},
      {"hdr +Y -X", ImageFormat::Hdr, hdr_head + "+Y 3 -X 5\n" + pixels, five_by_three},
      {"hdr +X -Y", ImageFormat::Hdr, hdr_head + "+X 5 -Y 3\n" + pixels, five_by_three},
      {"hdr -X +Y", ImageFormat::Hdr, hdr_head + "-X 5 +Y 3\n" + pixels, five_by_three},
      {"hdr RGBE magic, no FORMAT", ImageFormat::Hdr, "#?RGBE\n\n-Y 3 +X 5\n" + pixels,
       five_by_three},
      {"hdr same axis twice", ImageFormat::Hdr, hdr_head + "-Y 3 +Y 5\n" + pixels, refused},
      {"hdr no sign", ImageFormat::Hdr, hdr_head + "Y 3 X 5\n" + pixels, refused},
      {"hdr trailing text", ImageFormat::Hdr, hdr_head + "-Y 3 +X 5 junk\n" + pixels, refused},
      {"hdr other FORMAT", ImageFormat::Hdr, "#?RADIANCE\nFORMAT=rgb\n\n-Y 3 +X 5\n", refused},
      {"hdr cut before resolution", ImageFormat::Hdr, hdr_head, refused},

      // PNM tokens and PAM lines.
      {"P6", ImageFormat::Pnm, "P6\n5 3\n255\n" + pixels, five_by_three},
      {"P6 comments everywhere", ImageFormat::Pnm, "P6#c\n5#w\n#x\n 3 # h\n255\n" + pixels,
       five_by_three},
      {"P4 has no maxval", ImageFormat::Pnm, "P4\n5 3\n" + pixels, five_by_three},
      {"P1 plain", ImageFormat::Pnm, "P1 5 3 0 1 0 1 0", five_by_three},
      {"P5 16-bit", ImageFormat::Pnm, "P5 5 3 65535\n" + pixels, five_by_three},
      {"P5 maxval 0", ImageFormat::Pnm, "P5 5 3 0\n" + pixels, refused},
      {"P5 maxval too big", ImageFormat::Pnm, "P5 5 3 65536\n" + pixels, refused},
      {"P6 width overflows", ImageFormat::Pnm, "P6 99999999999 3 255\n", refused},
      {"P6 no space after magic", ImageFormat::Pnm, "P65 3 255\n" + pixels, refused},
      {"P6 sign", ImageFormat::Pnm, "P6 -5 3 255\n" + pixels, refused},
      {"P6 cut", ImageFormat::Pnm, "P6 5 3", refused},
      {"PAM", ImageFormat::Pnm,
       "P7\n# made by hand\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
           pixels,
       five_by_three},
      {"PAM without DEPTH", ImageFormat::Pnm, "P7\nWIDTH 5\nHEIGHT 3\nMAXVAL 255\nENDHDR\n",
       refused},
      {"PAM unknown keyword", ImageFormat::Pnm,
       "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 3\nMAXVAL 255\nCOLOUR red\nENDHDR\n", refused},

      // BMP: the height's sign is the row order, not part of the size.
      {"bmp bottom-up", ImageFormat::Bmp, bmp(5, 3), five_by_three},
      {"bmp top-down", ImageFormat::Bmp, bmp(5, -3), five_by_three},
      {"bmp V5 header", ImageFormat::Bmp, bmp(5, 3, 124), five_by_three},
      {"bmp most negative height", ImageFormat::Bmp, bmp(5, INT32_MIN), Dimensions{5, 2147483648u}},
      {"bmp negative width", ImageFormat::Bmp, bmp(-5, 3), refused},
      {"bmp unknown header size", ImageFormat::Bmp, bmp(5, 3, 20), refused},
      {"bmp core header", ImageFormat::Bmp,
       "BM"s + le32(0) + le32(0) + le32(26) + le32(12) + le16(5) + le16(3) + le16(1) + le16(24) +
           pixels,
       five_by_three},

      // TGA: without a signature, the header fields decide.
      {"tga true colour", ImageFormat::Tga, tga(2, 24), five_by_three},
      {"tga run-length grey", ImageFormat::Tga, tga(11, 8), five_by_three},
      {"tga unknown type", ImageFormat::Tga, tga(4, 24), refused},
      {"tga odd depth", ImageFormat::Tga, tga(2, 7), refused},
      {"tga too short", ImageFormat::Tga, "\0\0\2\0"s, refused},

      // DDS, QOI, farbfeld, WebP, JPEG.
      {"dds", ImageFormat::Dds, dds(124, "DXT1"), five_by_three},
      {"dds bad header size", ImageFormat::Dds, dds(100, "DXT1"), refused},
      {"qoi", ImageFormat::Qoi, "qoif"s + be32(5) + be32(3) + "\4\0"s + pixels, five_by_three},
      {"qoi five channels", ImageFormat::Qoi, "qoif"s + be32(5) + be32(3) + "\5\0"s + pixels,
       refused},
      {"qoi too many pixels", ImageFormat::Qoi,
       "qoif"s + be32(20000) + be32(20000) + "\4\0"s + pixels, refused},
      {"farbfeld", ImageFormat::Farbfeld, "farbfeld"s + be32(5) + be32(3) + pixels, five_by_three},
      {"webp VP8X canvas", ImageFormat::WebP,
       "RIFF"s + le32(30) + "WEBPVP8X" + le32(10) + "\x10\0\0\0"s + "\x04\0\0\x02\0\0"s +
           std::string(8, '\0'),
       five_by_three},
      {"webp unknown first chunk", ImageFormat::WebP,
       "RIFF"s + le32(30) + "WEBPJUNK" + le32(10) + std::string(18, '\0'), refused},
      {"jpeg garbage before SOF", ImageFormat::Jpeg,
       "\xff\xd8junk\xff\xff\xc0\0\x11\x08\0\3\0\5\3\1\x22\0\2\x11\1\3\x11\1\xff\xd9"s,
       five_by_three},
      {"jpeg SOF without components", ImageFormat::Jpeg,
       "\xff\xd8\xff\xc0\0\x08\x08\0\3\0\5\0\xff\xd9"s, refused},
      {"jpeg segment past the end", ImageFormat::Jpeg, "\xff\xd8\xff\xe1\x7f\xff Exif"s, refused},
  };
  for (const auto& c : cases) {
    const auto got = dims(c.format, c.bytes);
    // Reports a wrong acceptance or refusal by itself; the sizes are compared only when both sides
    // have a value, so an empty optional is never read.
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got && c.expected) {
      EXPECT_EQ(got->width, c.expected->width) << c.name;
      EXPECT_EQ(got->height, c.expected->height) << c.name;
    }
  }
}

TEST_F(Headers, HdrKeepsTheStoredOrder) {
  // With X named first, each scanline is a column: 5 of them, 3 pixels long. The offset is 11
  // bytes for the magic line, 1 for the empty line and 10 for the resolution line.
  const HdrHeader h = read_hdr_header(file("#?RADIANCE\n\n-X 5 +Y 3\nxx"));
  EXPECT_TRUE(h.x_first);
  EXPECT_TRUE(h.x_reversed);
  EXPECT_TRUE(h.y_upward);
  EXPECT_EQ(h.scanline_count, 5u);
  EXPECT_EQ(h.scanline_length, 3u);
  EXPECT_EQ(h.data_offset, 22u);
}

TEST_F(Headers, PnmDataStartsAfterOneWhiteSpaceByte) {
  // The header text is 10 bytes and one line feed ends it, giving 11. Skipping all the white space
  // would swallow pixels that happen to have the value 10.
  const PnmHeader p = read_pnm_header(file("P5 5 3 255\n\n\n"));
  EXPECT_EQ(p.data_offset, 11u);  // the next two line feeds are pixel values
  const PnmHeader pam = read_pnm_header(file(
      "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAY\nTUPLTYPE _ALPHA\nENDHDR\nxx"));
  // Repeated TUPLTYPE lines are joined with a space rather than the last one winning.
  EXPECT_EQ(pam.depth, 2u);
  EXPECT_EQ(pam.tuple_type, "GRAY _ALPHA");
}

TEST_F(Headers, DdsExtendedHeader) {
  const DdsHeader h = read_dds_header(file(dds(124, "DX10")));
  EXPECT_EQ(h.dxgi_format, 28u);
  // 4 signature bytes, 124 of header and 20 of extension.
  EXPECT_EQ(h.data_offset, 148u);
}

// An ICO directory with the given entries (width, height, bit count, image bytes).
struct IconImage {
  // One byte per side can't hold 256, which an icon writes as 0. These are the directory's claims;
  // the image bytes carry sizes of their own.
  std::uint8_t width, height;
  std::uint16_t bits;
  std::string image;
};

// Lays out a 6-byte head, 16 bytes per entry and then the images in the same order, so each offset
// is the previous one plus that image's size. Two 40-byte images start at 38 and 78.
std::string ico(const std::vector<IconImage>& images) {
  std::string dir = le16(0) + le16(1) + le16(static_cast<std::uint16_t>(images.size()));
  std::string data;
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& i : images) {
    dir += std::string{char(i.width), char(i.height), 0, 0} + le16(1) + le16(i.bits) +
           le32(static_cast<std::uint32_t>(i.image.size())) + le32(offset);
    offset += static_cast<std::uint32_t>(i.image.size());
    data += i.image;
  }
  return dir + data;
}

// The height passed in is twice the picture's, as icons count the mask rows too: a 16 by 16 entry
// uses dib(16, 32). The depth written here is always 32, so where entries differ in depth, only
// the directory says so.
std::string dib(std::int32_t w, std::int32_t h) {
  return le32(40) + le32(static_cast<std::uint32_t>(w)) + le32(static_cast<std::uint32_t>(h)) +
         le16(1) + le16(32) + std::string(24, '\0');
}

// Just the signature and the IHDR chunk, with the checksum field filled with 0 instead of
// computed. That is enough for a reader that only wants the size.
std::string png_image(std::uint32_t w, std::uint32_t h) {
  return "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s + be32(w) + be32(h) + "\x08\x06\0\0\0"s + be32(0);
}

TEST_F(Headers, IcoChoosesTheLargestEntry) {
  struct Case {
    const char* name;
    std::vector<IconImage> images;
    // For refused cases the two fields after this one keep their defaults and are not compared.
    std::optional<std::uint16_t> index;  // nothing: refused
    Dimensions dims{};
    IcoImageKind kind = IcoImageKind::Bmp;
  };
  // Area decides first, then depth, then position. In the first row 48 by 48 gives 2304 against
  // 1024 and 256, and wins despite its 8 bits. In the area against depth row, 32 by 33 gives 1056
  // and just beats 64 by 16 with 1024.
  const Case cases[] = {
      {"largest area wins",
       {{16, 16, 32, dib(16, 32)}, {48, 48, 8, dib(48, 96)}, {32, 32, 32, dib(32, 64)}},
       1,
       {48, 48}},
      {"0 means 256; PNG entry sized by its IHDR",
       {{16, 16, 32, dib(16, 32)}, {0, 0, 32, png_image(256, 256)}},
       1,
       {256, 256},
       IcoImageKind::Png},
      {"tie goes to the deeper entry",
       {{32, 32, 8, dib(32, 64)}, {32, 32, 32, dib(32, 64)}},
       1,
       {32, 32}},
      {"full tie goes to the first",
       {{32, 32, 32, dib(32, 64)}, {32, 32, 32, dib(32, 64)}},
       0,
       {32, 32}},
      {"area beats depth", {{64, 16, 32, dib(64, 32)}, {32, 33, 8, dib(32, 66)}}, 1, {32, 33}},
      {"no entries", {}, std::nullopt},
      {"chosen image is not an image", {{16, 16, 32, std::string(40, 'x')}}, std::nullopt},
  };
  for (const auto& c : cases) {
    try {
      const IcoEntry e = select_ico_entry(file(ico(c.images)));
      // Has to come before the index is dereferenced; it also catches an icon that was accepted
      // but should have been refused.
      ASSERT_TRUE(c.index) << c.name;
      EXPECT_EQ(e.index, *c.index) << c.name;
      EXPECT_EQ(e.dimensions, c.dims) << c.name;
      EXPECT_EQ(e.kind, c.kind) << c.name;
    } catch (const Error& e) {
      // A refusal is right only for cases without an index; otherwise the full error text tells
      // why the reader gave up.
      EXPECT_FALSE(c.index) << c.name << ": " << e.full();
    }
  }
  // An entry that points past the end of the file.
  std::string broken = ico({{16, 16, 32, dib(16, 32)}});
  // The file shrinks from 62 to 54 bytes while its entry still claims 40 bytes from offset 22, so
  // the image would end 8 bytes past the end.
  broken.resize(broken.size() - 8);
  EXPECT_THROW(select_ico_entry(file(broken)), Error);
}

}  // namespace
}  // namespace tw
