// Hand-built files for the cases ImageMagick does not write, and damaged headers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/decoded_image.hpp"
#include "imaging/formats/bmp_decoder.hpp"
#include "imaging/formats/dds_decoder.hpp"
#include "imaging/formats/farbfeld_decoder.hpp"
#include "imaging/formats/hdr_decoder.hpp"
#include "imaging/formats/pnm_decoder.hpp"
#include "imaging/formats/tga_decoder.hpp"
#include "imaging/input_file.hpp"
#include "tests/imaging/byte_fields.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

using test::be32;
using test::le16;
using test::le32;

using namespace std::string_literals;
using Decoder = DecodedImage (*)(const InputFile&);
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// The bytes as an open file, the way the decoders read them; the file stays readable after its
// folder is gone.
InputFile as_file(const std::string& bytes) {
  const TempDir dir;
  write_file(dir.path() / "image", bytes);
  return InputFile::open(dir.path() / "image");
}

// A BMP file with a 40-byte header; `extra` (masks, palette) goes between header and pixels.
std::string bmp(std::int32_t width, std::int32_t height, unsigned bpp, std::uint32_t compression,
                const std::string& extra, const std::string& pixels) {
  // The four closing zeros include the palette size, where zero means the full palette for the bit
  // depth: 16 entries for 4 bits, 256 for 8. Rows are not padded here, so `pixels` must already
  // have each row filled to a multiple of four bytes. A negative width is stored as its two's
  // complement bits.
  const std::string info = le32(40) + le32(width) + le32(height) + le16(1) + le16(bpp) +
                           le32(compression) + le32(pixels.size()) + le32(0) + le32(0) + le32(0) +
                           le32(0);
  // Pixels start right after `extra`: four masks of 4 bytes put them at 14 + 40 + 16 = 70.
  const std::uint32_t offset = 14 + 40 + extra.size();
  return "BM" + le32(offset + pixels.size()) + le32(0) + le32(offset) + info + extra + pixels;
}

// An 18-byte header with no identification field and no colour map. The low four bits of
// `descriptor` give the number of alpha bits, and 0x20 means that the top row comes first.
std::string tga(unsigned type, unsigned width, unsigned height, unsigned depth, unsigned descriptor,
                const std::string& pixels) {
  // The s suffix keeps the NUL bytes, which a plain literal would lose, and makes each + append
  // one raw byte.
  return "\0\0"s + char(type) + std::string(9, '\0') + le16(width) + le16(height) + char(depth) +
         char(descriptor) + pixels;
}

// A DDS header for the given pixel format.
std::string dds(std::uint32_t width, std::uint32_t height, std::uint32_t pf_flags,
                const std::string& fourcc, std::uint32_t bits = 0,
                std::vector<std::uint32_t> masks = {0, 0, 0, 0}) {
  // The result is 128 bytes: the magic and the 124-byte header, with height before width. That
  // holds only if `fourcc` is exactly four bytes and `masks` has four items, so uncompressed
  // formats pass four NULs as `fourcc`.
  std::string s = "DDS " + le32(124) + le32(0x1007) + le32(height) + le32(width) + le32(0) +
                  le32(0) + le32(1) + std::string(44, '\0') + le32(32) + le32(pf_flags) + fourcc +
                  le32(bits);
  for (auto m : masks)
    s += le32(m);
  return s + std::string(20, '\0');
}

// Copies the raw bytes into real floats instead of casting the pointer. The byte count must be a
// multiple of four, as it is for Rgb32F.
std::vector<float> floats(const DecodedImage& image) {
  std::vector<float> out(image.pixels.size() / 4);
  std::memcpy(out.data(), image.pixels.data(), image.pixels.size());
  return out;
}

// A field's largest value has to become 255. Four bits scale by 17, so 0x8421 (alpha 8, red 4,
// green 2, blue 1) gives 68, 34, 17, 136; a plain shift would turn 15 into 240.
TEST(BmpDecoder, NarrowBitFieldsWidenToTheFullRange) {
  // Alpha bit fields (compression 6) after a 40-byte header: 4-4-4-4, then 1-5-5-5.
  const std::string argb4444 =
      bmp(2, 1, 16, 6, le32(0x0f00) + le32(0x00f0) + le32(0x000f) + le32(0xf000),
          le16(0xf00f) + le16(0x8421));
  const DecodedImage a = decode_bmp(as_file(argb4444));
  EXPECT_EQ(a.layout, PixelLayout::Rgba8);
  EXPECT_THAT(a.pixels, ElementsAre(0, 0, 255, 255, 68, 34, 17, 136));

  // The single alpha bit becomes 255 or 0: 0xfc00 is opaque red, 0x7fff is white with alpha 0.
  const std::string argb1555 =
      bmp(2, 1, 16, 6, le32(0x7c00) + le32(0x03e0) + le32(0x001f) + le32(0x8000),
          le16(0xfc00) + le16(0x7fff));
  EXPECT_THAT(decode_bmp(as_file(argb1555)).pixels, ElementsAre(255, 0, 0, 255, 255, 255, 255, 0));
}

TEST(BmpDecoder, PlainThirtyTwoBitsIgnoresTheFourthByte) {
  // The pixel is stored blue, green, red. Its fourth byte is zero, so reading it as alpha would
  // make the pixel transparent and change the layout to Rgba8.
  const DecodedImage image = decode_bmp(as_file(bmp(1, 1, 32, 0, "", "\x01\x02\x03\x00"s)));
  EXPECT_EQ(image.layout, PixelLayout::Rgb8);
  EXPECT_THAT(image.pixels, ElementsAre(3, 2, 1));
}

TEST(BmpDecoder, FourBitRunLengthWithLiteralsAndAMove) {
  // Entry i is stored as blue i, green 0, red 10 * i, so index 5 appears as 50, 0, 5 and each
  // output pixel reveals its index.
  std::string palette;
  for (int i = 0; i < 16; ++i)
    palette += std::string{char(i), 0, char(i * 10), 0};
  // The literal count is in pixels, not bytes: five 4-bit pixels take three bytes, 12 13 40, whose
  // last nibble is unused, and a fourth byte pads them. Pixels passed over by the move keep index
  // 0. The stream starts at the bottom row, while the decoded image starts at the top.
  const std::string stream =
      "\x00\x05\x12\x13\x40\x00"s  // bottom row: five literal pixels, padded to a word
      + "\x00\x00"s                // end of line
      + "\x00\x02\x03\x00"s        // move three to the right
      + "\x02\x55"s                // 5 5
      + "\x00\x01"s;               // end of picture
  const DecodedImage image = decode_bmp(as_file(bmp(5, 2, 4, 2, palette, stream)));
  ASSERT_EQ(image.layout, PixelLayout::Rgb8);
  EXPECT_THAT(image.pixels, ElementsAreArray(std::vector<int>{
                                0,  0, 0, 0,  0, 0, 0,  0, 0, 50, 0, 5, 50, 0, 5,  // top: skipped
                                10, 0, 1, 20, 0, 2, 10, 0, 1, 30, 0, 3, 40, 0, 4}));
}

TEST(IcoDecoder, ThirtyTwoBitsWithoutAlphaUsesTheMask) {
  // 2 x 2, stored bottom row first; the mask hides the bottom-left pixel.
  std::string dib =
      le32(40) + le32(2) + le32(4) + le16(1) + le16(32) + le32(0) + std::string(20, '\0');
  // Every alpha byte is zero. Taken literally the whole icon would be invisible, so the decoder
  // has to fall back to the mask.
  std::string pixels;
  for (int i = 0; i < 4; ++i)
    pixels += "\x40\x40\x40\0"s;  // alpha unused
  // One bit per pixel, leftmost in the highest bit, each row padded to four bytes. 0x80 in the
  // first row marks the bottom-left pixel, the third one in the output. The mask is also why the
  // DIB header gives a height of 4 for a 2-pixel icon.
  const std::string mask = "\x80\0\0\0"s + "\0\0\0\0"s;
  dib += pixels + mask;
  // The image data starts at 22: 6 bytes of file header and one 16-byte directory entry.
  const std::string ico =
      "\0\0\1\0\1\0"s + "\2\2\0\0"s + le16(1) + le16(32) + le32(dib.size()) + le32(22) + dib;
  const TempDir dir;
  write_file(dir.path() / "mask.ico", ico);
  // This case takes a path through load_oriented_image instead of calling a format decoder on an
  // InputFile, so it writes its own file and keeps the folder until the test ends.
  const DecodedImage image = load_oriented_image(dir.path() / "mask.ico", 1);
  ASSERT_EQ(image.layout, PixelLayout::Rgba8);
  EXPECT_THAT(image.pixels, ElementsAreArray(std::vector<int>{64, 64, 64, 255, 64, 64, 64, 255,  //
                                                              64, 64, 64, 0, 64, 64, 64, 255}));
}

TEST(TgaDecoder, SixteenBitsWithAnAlphaBitAndGreyWithAlpha) {
  // Descriptor 0x21 means top row first and one alpha bit. 0xfc00 has that bit and full red;
  // 0x001f has full blue and no alpha, giving 0.
  const DecodedImage colour =
      decode_tga(as_file(tga(2, 2, 1, 16, 0x21, le16(0xfc00) + le16(0x001f))));
  EXPECT_EQ(colour.layout, PixelLayout::Rgba8);
  EXPECT_THAT(colour.pixels, ElementsAre(255, 0, 0, 255, 0, 0, 255, 0));

  // Descriptor 0x28 declares eight alpha bits, so each 16-bit pixel is a grey byte followed by an
  // alpha byte, not a packed colour.
  const DecodedImage grey = decode_tga(as_file(tga(3, 2, 1, 16, 0x28, "\x10\x20\x30\x40"s)));
  EXPECT_EQ(grey.layout, PixelLayout::La8);
  EXPECT_THAT(grey.pixels, ElementsAre(0x10, 0x20, 0x30, 0x40));
}

TEST(PnmDecoder, PlainBitmapDigitsNeedNoSeparators) {
  // In a bitmap 1 is black and 0 is white, so the digits come out inverted: 010 gives 255, 0, 255.
  const DecodedImage image = decode_pnm(as_file("P1\n# made by hand\n3 2\n010\n1 1 0"s));
  EXPECT_EQ(image.layout, PixelLayout::L8);
  EXPECT_THAT(image.pixels, ElementsAre(255, 0, 255, 0, 0, 255));
}

TEST(PnmDecoder, SamplesAboveTheMaximumCountAsTheMaximum) {
  // With a maximum of 10, sample 5 scales to 127.5 and rounds up to 128; 12 is clamped to 10 and
  // gives 255.
  EXPECT_THAT(decode_pnm(as_file("P2 2 1 10 5 12"s)).pixels, ElementsAre(128, 255));
}

// Four RGBE pixels: 1 red, 2 green, 0.5 blue, black.
const std::string kRgbe = "\x80\0\0\x81"s + "\0\x80\0\x82"s + "\0\0\x80\x80"s + "\0\0\0\0"s;

// The first axis on the resolution line is the slow one and its sign gives the direction. With "-Y
// 2 -X 2" rows run from the top but each from the right, so the file's red, green shows as green,
// red.
TEST(HdrDecoder, ScanOrders) {
  // A channel is its mantissa / 256 * 2^(exponent - 128): 0x80 with exponent 0x81 gives 0.5 * 2 =
  // 1, with 0x82 it gives 2, and with 0x80 it gives 0.5.
  const std::vector<float> red = {1, 0, 0}, green = {0, 2, 0}, blue = {0, 0, 0.5f},
                           black = {0, 0, 0};
  struct Case {
    const char* resolution;
    std::vector<std::vector<float>> expected;  // top-left, top-right, bottom-left, bottom-right
  };
  const Case cases[] = {
      {"-Y 2 +X 2", {red, green, blue, black}},
      {"+Y 2 +X 2", {blue, black, red, green}},
      {"-Y 2 -X 2", {green, red, black, blue}},
      {"+X 2 -Y 2", {red, blue, green, black}},  // columns from the left, each from the top
  };
  for (const Case& c : cases) {
    const std::string file =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"s + c.resolution + "\n" + kRgbe;
    const DecodedImage image = decode_hdr(as_file(file));
    // Checked before floats(), which would misread bytes of another layout.
    ASSERT_EQ(image.layout, PixelLayout::Rgb32F);
    std::vector<float> expected;
    for (const auto& px : c.expected)
      expected.insert(expected.end(), px.begin(), px.end());
    EXPECT_THAT(floats(image), ElementsAreArray(expected)) << c.resolution;
  }
}

TEST(HdrDecoder, OldStyleRunsRepeatThePreviousPixel) {
  // A pixel of 1, 1, 1 is a run marker whose fourth byte is the repeat count, here 2, so one
  // stored pixel fills the width of three.
  const std::string file = "#?RGBE\n\n-Y 1 +X 3\n"s + "\x80\x80\x80\x81"s + "\x01\x01\x01\x02"s;
  EXPECT_THAT(floats(decode_hdr(as_file(file))), ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 1));
}

TEST(DdsDecoder, Bc1ThreeColourModeAndBc2IgnoringIt) {
  // BC1, first colour below the second: index 2 is the midpoint, 3 transparent black.
  const std::string bc1 = dds(2, 2, 0x4, "DXT1") + le16(0x0000) + le16(0xffff) + le32(0x00e4);
  // Indices are two bits each from the lowest up, one byte per row: 0xe4 reads 0, 1, 2, 3. A
  // picture two pixels wide uses only 0 and 1 of it, and its second row comes from the next byte,
  // 0x00.
  EXPECT_THAT(decode_dds(as_file(bc1)).pixels,
              ElementsAre(0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255));
  // The same block at a width of four brings indices 2 and 3 into view: the midpoint 127.5 rounds
  // to 128, and index 3 is transparent.
  const std::string wide = dds(4, 1, 0x4, "DXT1") + le16(0x0000) + le16(0xffff) + le32(0x00e4);
  EXPECT_THAT(decode_dds(as_file(wide)).pixels,
              ElementsAre(0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 0));

  // BC2: alpha from the explicit nibbles, four colours whatever the order of the end points.
  std::string alpha;
  // Nibble n holds the value n, so each pixel's alpha names its position in the block: pixel 1
  // gets 1 * 17 = 17.
  for (int i = 0; i < 8; ++i)
    alpha += char((2 * i) | (2 * i + 1) << 4);
  const std::string bc2 = dds(2, 1, 0x4, "DXT3") + alpha + le16(0x001f) + le16(0xf800) + le32(0x3);
  // Blue comes before red although its value is lower, which in BC1 would select three colours.
  // Here index 3 is still a third of blue plus two thirds of red: 170, 0, 85.
  EXPECT_THAT(decode_dds(as_file(bc2)).pixels, ElementsAre(170, 0, 85, 0, 0, 0, 255, 17));
}

TEST(FormatDecoders, RefuseHugePicturesBeforeAllocating) {
  struct Case {
    const char* name;
    Decoder decode;
    std::string file;
  };
  // Headers only, with no pixel data. The size check has to come before the read, or the error
  // would be about missing data instead. The TGA case uses the largest size its 16-bit fields
  // hold: 65535 * 65535 * 4 bytes is far beyond 32 bits.
  const Case cases[] = {
      {"bmp", decode_bmp, bmp(30000, 30000, 24, 0, "", "")},
      {"tga", decode_tga, tga(2, 65535, 65535, 32, 8, "")},
      {"pnm", decode_pnm, "P6 30000 30000 255\n"s},
      {"farbfeld", decode_farbfeld, "farbfeld"s + be32(30000) + be32(30000)},
      {"hdr", decode_hdr, "#?RADIANCE\n\n-Y 30000 +X 30000\n"s},
      {"dds", decode_dds, dds(30000, 30000, 0x4, "DXT1")},
  };
  for (const Case& c : cases) {
    try {
      c.decode(as_file(c.file));
      // Records the failure without leaving the loop, so the remaining formats still run. An
      // exception other than Error, such as a failed allocation, is not caught here and fails the
      // test.
      ADD_FAILURE() << c.name << " decoded";
    } catch (const Error& e) {
      EXPECT_THAT(e.full(), HasSubstr("decoded image too large")) << c.name;
    }
  }
}

TEST(FormatDecoders, DamagedHeadersNameTheirFault) {
  // Eight is the smallest width at which a scanline may use per-channel run lengths, started by 2,
  // 2 and the width in two bytes. The run cases need it: 0x09 announces nine literals and 0x89 a
  // run of 0x89 - 128 = 9, both one more than fits.
  const std::string hdr_head = "#?RADIANCE\n\n-Y 1 +X 8\n";
  struct Case {
    const char* name;
    Decoder decode;
    std::string file;
    // Matched as a substring of the full error text, so a file refused for a different reason also
    // fails its case.
    const char* cause;
  };
  const Case cases[] = {
      {"bmp header size", decode_bmp,
       "BM"s + std::string(12, '\0') + le32(99) + std::string(40, '\0'),
       "unsupported header size 99"},
      {"bmp bit depth", decode_bmp, bmp(1, 1, 7, 0, "", "\0\0\0\0"s), "unsupported bit depth 7"},
      {"bmp embedded jpeg", decode_bmp, bmp(1, 1, 24, 4, "", "\0\0\0\0"s),
       "unsupported compression 4"},
      {"bmp width", decode_bmp, bmp(-1, 1, 24, 0, "", "\0\0\0\0"s), "invalid width -1"},
      {"bmp mask with holes", decode_bmp,
       bmp(1, 1, 16, 3, le32(0x0f0f) + le32(0x00f0) + le32(0xf000), "\0\0\0\0"s),
       "bit mask is not contiguous"},
      {"bmp pixel offset", decode_bmp,
       [] {
         // Starts from a valid 58-byte file and overwrites the pixel offset, which follows the
         // 2-byte magic, 4-byte file size and 4 reserved bytes.
         std::string f = bmp(1, 1, 24, 0, "", "\0\0\0\0"s);
         f.replace(10, 4, le32(1000));
         return f;
       }(),
       "pixel data offset past the end"},
      {"bmp run-length without an end", decode_bmp,
       bmp(4, 2, 8, 1, std::string(1024, '\0'), "\x04\x01"s), "unexpected end of data"},
      {"tga type", decode_tga, tga(4, 1, 1, 24, 0, "\0\0\0"s), "unsupported image type 4"},
      {"tga depth", decode_tga, tga(2, 1, 1, 12, 0, "\0\0\0"s), "unsupported pixel depth 12"},
      {"tga without map", decode_tga, tga(1, 1, 1, 8, 0, "\0"s), "without a colour map"},
      {"pnm kind", decode_pnm, "P8 1 1 255\n\0"s, "not a PNM file"},
      {"pnm width", decode_pnm, "P6 x 1 255\n\0\0\0"s, "invalid width"},
      {"pnm maxval zero", decode_pnm, "P5 1 1 0\n\0"s, "invalid maximum value 0"},
      {"pnm maxval large", decode_pnm, "P5 1 1 70000\n\0\0"s, "invalid maximum value 70000"},
      {"pnm bitmap digit", decode_pnm, "P1 2 1 0 2"s, "invalid bitmap digit"},
      {"pam tuple type", decode_pnm,
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\0\0\0\0"s,
       "tuple type RGB with depth 4"},
      {"pam field", decode_pnm, "P7\nWIDTH 1\nSIZE 4\nENDHDR\n"s, "unknown header field \"SIZE\""},
      {"farbfeld magic", decode_farbfeld, "farbfelt"s + be32(1) + be32(1) + std::string(8, '\0'),
       "not a Farbfeld file"},
      {"hdr magic", decode_hdr, "RADIANCE\n\n-Y 1 +X 1\n\0\0\0\0"s, "not a Radiance file"},
      {"hdr xyz", decode_hdr, "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\0\0\0\0"s,
       "unsupported pixel format \"32-bit_rle_xyze\""},
      {"hdr resolution", decode_hdr, "#?RADIANCE\n\n-Y 1 +Y 1\n\0\0\0\0"s,
       "invalid resolution line"},
      {"hdr scanline length", decode_hdr, hdr_head + "\x02\x02\x00\x09"s,
       "does not match the width"},
      {"hdr literal past the end", decode_hdr,
       hdr_head + "\x02\x02\x00\x08\x09"s + std::string(9, '\1'), "invalid run"},
      {"hdr run past the end", decode_hdr, hdr_head + "\x02\x02\x00\x08\x89\x01"s,
       "run past the end"},
      {"hdr repeat first", decode_hdr, "#?RADIANCE\n\n-Y 1 +X 2\n\x01\x01\x01\x01\0\0\0\0"s,
       "run without a pixel to repeat"},
      {"dds header size", decode_dds, "DDS "s + le32(100) + std::string(120, '\0'),
       "invalid header size"},
      {"dds fourcc", decode_dds, dds(4, 4, 0x4, "ATI2") + std::string(16, '\0'),
       "unsupported compression ATI2"},
      {"dds dxgi", decode_dds, dds(4, 4, 0x4, "DX10") + le32(2) + std::string(16 + 256, '\0'),
       "unsupported DXGI format 2"},
      {"dds bit count", decode_dds, dds(1, 1, 0x40, "\0\0\0\0"s, 12) + "\0\0"s,
       "unsupported bit count 12"},
      {"dds mask", decode_dds,
       dds(1, 1, 0x40, "\0\0\0\0"s, 16, {0x1ff0000, 0xff00, 0xff, 0}) + "\0\0"s,
       "bit mask wider than the pixel"},
  };
  for (const Case& c : cases) {
    try {
      c.decode(as_file(c.file));
      ADD_FAILURE() << c.name << " decoded";
    } catch (const Error& e) {
      EXPECT_THAT(e.full(), HasSubstr(c.cause)) << c.name;
    }
  }
}

}  // namespace
}  // namespace tw
