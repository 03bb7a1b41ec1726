/*
 * Drives the EXIF reader with blocks built in memory and compares the whole resulting ImageMeta,
 * so a field set by mistake fails a case just as a missing one does. Most blocks come from
 * ExifBuilder; some damaged ones are raw bytes or cuts of a good block. They pass through facts(),
 * where a refused block shows up as a default ImageMeta and not as an exception. Only the last
 * test calls ExifBlock::parse directly, because it has to see the Error itself.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "imaging/exif_facts.hpp"
#include "imaging/exif_reader.hpp"
#include "imaging/image_meta.hpp"
#include "tests/imaging/exif_builder.hpp"
#include "tests/imaging/image_meta_printer.hpp"

namespace tw {
namespace {

using test::ExifBuilder;
using test::ExifEntry;

// Tags first, then two value types. kOriginal counts only in the EXIF sub-directory, the other
// tags only in the first image directory; the cases below place them in the wrong directory to
// prove it.
constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kDateTime = 0x0132;
constexpr std::uint16_t kMake = 0x010F;
constexpr std::uint16_t kModel = 0x0110;
constexpr std::uint16_t kOriginal = 0x9003;
// Type codes, not tags: they go to ExifBuilder::bytes(), which writes the type it is given and
// sets the count to the number of raw bytes.
constexpr std::uint16_t kUndefined = 7;
constexpr std::uint16_t kByte = 1;

// Reads into a fresh ImageMeta, so nothing carries over between cases. An exception from the
// reader would escape and fail the test, so damaged blocks must be handled inside read_exif_facts.
ImageMeta facts(std::vector<std::uint8_t> block) {
  ImageMeta meta;
  read_exif_facts(memory_exif_source(std::move(block)), meta);
  return meta;
}

// Expected result for a block that was accepted. The defaults describe one that has entries but
// yields no usable orientation, date or camera; exif(1) still differs from kNoExif through
// has_exif.
ImageMeta exif(std::uint16_t orientation = 1, std::optional<CaptureDate> date = {},
               std::optional<std::string> camera = {}) {
  ImageMeta m;
  m.has_exif = true;
  m.orientation = orientation;
  m.date = date;
  m.camera = std::move(camera);
  return m;
}

// Expected both for a block without entries and for one that is refused.
const ImageMeta kNoExif{};

// Each directory holds the same inline orientation, so only the length of the chain varies. Eight
// directories give 6 and nine give kNoExif: a chain over the limit is refused whole, not cut to
// its first eight.
std::vector<std::uint8_t> chain_of(int directories) {
  ExifBuilder b;
  for (int i = 0; i < directories; ++i)
    b.directory({b.shorts(kOrientation, {6})});
  return b.build();
}

TEST(ExifFacts, FromEntries) {
  // These two only make entries; a separate builder writes each block. Numeric values are encoded
  // when the entry is made, so a big-endian block needs its numbers from `be`. Text is the same in
  // both orders.
  ExifBuilder le;
  ExifBuilder be(true);
  // The two dates differ in year, month and day, so the expected CaptureDate shows which field was
  // used.
  const std::string dto = "2021:07:04 18:30:00";
  const std::string dt = "2019:12:31 23:59:59";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    ImageMeta expected;
  };
  // Some results need working out. 65542 is 0x10006, whose low 16 bits are 6. A date field that is
  // present but unusable still hides DateTime, since the fallback depends on absence alone. A make
  // of spaces trims to an empty string but stays present, so the joining space remains and the
  // camera is " X100"; with no model it is "", which differs from no camera. The literal with an
  // inner NUL is split so that \0 does not absorb the following 04 as an octal escape.
  const Case cases[] = {
      // Presence of a block.
      {"empty first directory", ExifBuilder().directory({}).build(), kNoExif},
      {"no directory at all", ExifBuilder().build(), kNoExif},
      {"only the thumbnail has a field",
       ExifBuilder().directory({}).directory({le.shorts(kOrientation, {6})}).build(), exif(1)},

      // Orientation: value types and the first value.
      {"SHORT", ExifBuilder().directory({le.shorts(kOrientation, {6})}).build(), exif(6)},
      {"SHORT big-endian", ExifBuilder(true).directory({be.shorts(kOrientation, {6})}).build(),
       exif(6)},
      {"LONG cut to 16 bits", ExifBuilder().directory({le.longs(kOrientation, {65542})}).build(),
       exif(6)},
      {"LONG big-endian", ExifBuilder(true).directory({be.longs(kOrientation, {8})}).build(),
       exif(8)},
      {"BYTE", ExifBuilder().directory({le.bytes(kOrientation, kByte, {3})}).build(), exif(3)},
      {"first of several", ExifBuilder().directory({le.shorts(kOrientation, {8, 1, 1})}).build(),
       exif(8)},
      {"RATIONAL ignored", ExifBuilder().directory({le.rational(kOrientation, 6, 1)}).build(),
       exif(1)},
      {"SHORT without values", ExifBuilder().directory({le.shorts(kOrientation, {})}).build(),
       exif(1)},
      {"UNDEFINED ignored",
       ExifBuilder().directory({le.bytes(kOrientation, kUndefined, {6})}).build(), exif(1)},
      {"zero kept", ExifBuilder().directory({le.shorts(kOrientation, {0})}).build(), exif(0)},
      {"nine kept", ExifBuilder().directory({le.shorts(kOrientation, {9})}).build(), exif(9)},
      {"in the EXIF sub-directory only",
       ExifBuilder().exif_directory({le.shorts(kOrientation, {6})}).build(), exif(1)},
      // A sub-directory of no entries: its table is no bytes at all.
      {"empty EXIF sub-directory",
       ExifBuilder().directory({le.shorts(kOrientation, {6})}).exif_directory({}).build(), exif(6)},
      {"in the thumbnail only",
       ExifBuilder()
           .directory({le.ascii(kMake, "X")})
           .directory({le.shorts(kOrientation, {6})})
           .build(),
       exif(1, {}, "X")},

      // Date: DateTimeOriginal from the EXIF sub-directory, DateTime only when it is absent.
      {"original", ExifBuilder().exif_directory({le.ascii(kOriginal, dto)}).build(),
       exif(1, CaptureDate{2021, 7, 4})},
      {"original big-endian", ExifBuilder(true).exif_directory({be.ascii(kOriginal, dto)}).build(),
       exif(1, CaptureDate{2021, 7, 4})},
      {"original beats DateTime",
       ExifBuilder()
           .directory({le.ascii(kDateTime, dt)})
           .exif_directory({le.ascii(kOriginal, dto)})
           .build(),
       exif(1, CaptureDate{2021, 7, 4})},
      {"DateTime when original absent", ExifBuilder().directory({le.ascii(kDateTime, dt)}).build(),
       exif(1, CaptureDate{2019, 12, 31})},
      {"original in the first directory does not count",
       ExifBuilder().directory({le.ascii(kOriginal, dto), le.ascii(kDateTime, dt)}).build(),
       exif(1, CaptureDate{2019, 12, 31})},
      {"short original hides DateTime",
       ExifBuilder()
           .directory({le.ascii(kDateTime, dt)})
           .exif_directory({le.ascii(kOriginal, "2021:07:04")})
           .build(),
       exif(1)},
      {"UNDEFINED original hides DateTime",
       ExifBuilder()
           .directory({le.ascii(kDateTime, dt)})
           .exif_directory({le.bytes(kOriginal, kUndefined, {dto.begin(), dto.end()})})
           .build(),
       exif(1)},
      {"empty original hides DateTime",
       ExifBuilder()
           .directory({le.ascii(kDateTime, dt)})
           .exif_directory({le.ascii(kOriginal, "", false)})
           .build(),
       exif(1)},
      {"DateTime of another type", ExifBuilder().directory({le.shorts(kDateTime, {2019})}).build(),
       exif(1)},
      {"time part not range-checked",
       ExifBuilder().exif_directory({le.ascii(kOriginal, "2021:07:04 25:61:99")}).build(),
       exif(1, CaptureDate{2021, 7, 4})},
      {"dashes", ExifBuilder().exif_directory({le.ascii(kOriginal, "2021-07-04 18:30:00")}).build(),
       exif(1)},
      {"all zero",
       ExifBuilder().exif_directory({le.ascii(kOriginal, "0000:00:00 00:00:00")}).build(),
       exif(1, CaptureDate{0, 0, 0})},
      {"blank pattern",
       ExifBuilder().exif_directory({le.ascii(kOriginal, "    :  :     :  :  ")}).build(), exif(1)},
      {"all spaces",
       ExifBuilder().exif_directory({le.ascii(kOriginal, std::string(19, ' '))}).build(), exif(1)},
      {"letter in the time",
       ExifBuilder().exif_directory({le.ascii(kOriginal, "2021:07:04 18:3x:00")}).build(), exif(1)},
      {"no space before the time",
       ExifBuilder().exif_directory({le.ascii(kOriginal, "2021:07:04T18:30:00")}).build(), exif(1)},
      {"bytes after the time ignored",
       ExifBuilder().exif_directory({le.ascii(kOriginal, "2021:07:04 18:30:00.123+02:00")}).build(),
       exif(1, CaptureDate{2021, 7, 4})},
      {"string ends at the first NUL",
       ExifBuilder()
           .exif_directory({le.ascii(kOriginal, std::string("2021:07\0"
                                                            "04 18:30:00xx",
                                                            21))})
           .build(),
       exif(1)},
      {"without a terminating NUL",
       ExifBuilder().exif_directory({le.ascii(kOriginal, dto, false)}).build(),
       exif(1, CaptureDate{2021, 7, 4})},
      {"invalid UTF-8 after the date",
       ExifBuilder().exif_directory({le.ascii(kOriginal, dto + "\xff")}).build(), exif(1)},

      // Camera: make and model, each trimmed of Unicode white space, joined by one space.
      {"make and model",
       ExifBuilder()
           .directory({le.ascii(kMake, "  Canon \t"), le.ascii(kModel, " EOS 5D  ")})
           .build(),
       exif(1, {}, "Canon EOS 5D")},
      {"make alone", ExifBuilder().directory({le.ascii(kMake, " Canon ")}).build(),
       exif(1, {}, "Canon")},
      {"model alone", ExifBuilder().directory({le.ascii(kModel, " EOS 5D ")}).build(),
       exif(1, {}, "EOS 5D")},
      {"make of spaces alone", ExifBuilder().directory({le.ascii(kMake, "   ")}).build(),
       exif(1, {}, "")},
      {"make of spaces and a model",
       ExifBuilder().directory({le.ascii(kMake, "   "), le.ascii(kModel, " X100 ")}).build(),
       exif(1, {}, " X100")},
      {"Unicode white space",
       ExifBuilder()
           .directory({le.ascii(kMake, "\u3000Nikon\u00a0"), le.ascii(kModel, "Z 6\u2028")})
           .build(),
       exif(1, {}, "Nikon Z 6")},
      {"UNDEFINED make is absent",
       ExifBuilder()
           .directory({le.bytes(kMake, kUndefined, {'N', 'o', 0}), le.ascii(kModel, "D1")})
           .build(),
       exif(1, {}, "D1")},
      {"invalid UTF-8 make is absent",
       ExifBuilder().directory({le.ascii(kMake, "Bad\xc3"), le.ascii(kModel, "D1")}).build(),
       exif(1, {}, "D1")},
      {"make in the EXIF sub-directory does not count",
       ExifBuilder()
           .directory({le.shorts(kOrientation, {1})})
           .exif_directory({le.ascii(kMake, "X")})
           .build(),
       exif(1)},
      {"first of duplicate fields",
       ExifBuilder().directory({le.ascii(kMake, "A"), le.ascii(kMake, "B")}).build(),
       exif(1, {}, "A")},

      // The directory chain.
      {"eight directories", chain_of(8), exif(6)},
      {"nine directories", chain_of(9), kNoExif},
      {"looping chain", ExifBuilder().directory({le.shorts(kOrientation, {6})}).loop().build(),
       kNoExif},
      {"looping through two",
       ExifBuilder().directory({le.shorts(kOrientation, {6})}).directory({}).loop().build(),
       kNoExif},
  };
  for (const auto& c : cases)
    EXPECT_EQ(facts(c.block), c.expected) << c.name;
}

// Blocks whose offsets and counts cannot be trusted: none of them may be half read.
TEST(ExifFacts, DamagedBlocksAreUnreadable) {
  ExifBuilder le;
  // The layout is 8 bytes of header, 30 of directory (2 + 2 * 12 + 4) and 10 of data for the make
  // with its NUL: 48 bytes. The orientation sits inline, so a reader that stopped at the damage
  // could still report 6.
  const auto good =
      ExifBuilder().directory({le.shorts(kOrientation, {6}), le.ascii(kMake, "Canon EOS")}).build();
  // Proves that the undamaged block reads in full; otherwise the cuts below could pass for an
  // unrelated reason.
  ASSERT_EQ(facts(good), exif(6, {}, "Canon EOS"));

  // The ten bytes are still written to the data area, but the entry points near the top of the
  // 32-bit range instead.
  auto value_outside = le.ascii(kMake, "Canon EOS");
  value_outside.offset = 0xFFFFFFF0u;
  // Only the count lies. At four bytes each, 0xFFFFFFFF values take 0x3FFFFFFFC bytes, which is
  // 0xFFFFFFFC in 32 bits; added to the data offset 38 that wraps to 34, inside the block. A
  // bounds check in 32-bit arithmetic would therefore accept it.
  auto huge_count = le.longs(kModel, {1, 2});
  huge_count.count = 0xFFFFFFFFu;
  // A hand-made sub-directory pointer, used without exif_directory(), because build() would add
  // its own pointer with a valid offset.
  auto exif_pointer_outside = le.longs(0x8769, {0x7FFFFFFF});

  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
  };
  // A vector, not an array, because the loop below appends one case for each length from 1 to 47
  // bytes.
  std::vector<Case> cases = {
      {"empty", {}},
      {"no byte-order mark", {'X', 'X', 42, 0, 8, 0, 0, 0}},
      {"bad magic", {'I', 'I', 43, 0, 8, 0, 0, 0}},
      {"first directory outside", {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0xFF}},
      {"value outside",
       ExifBuilder().directory({le.shorts(kOrientation, {6}), value_outside}).build()},
      {"count overflows",
       ExifBuilder().directory({le.shorts(kOrientation, {6}), huge_count}).build()},
      {"EXIF pointer outside",
       ExifBuilder().directory({le.shorts(kOrientation, {6}), exif_pointer_outside}).build()},
  };
  // Every cut of a good block short of its end: the table, the link or the data is missing.
  for (std::size_t n = 1; n < good.size(); ++n)
    cases.push_back({"truncated", {good.begin(), good.begin() + static_cast<long>(n)}});
  // The truncated cases share one name, so the block size in the message tells them apart.
  for (const auto& c : cases)
    EXPECT_EQ(facts(c.block), kNoExif) << c.name << " " << c.block.size();
}

TEST(ExifFacts, EntryCountBeyondTheBlockIsRefusedWithoutReading) {
  // 65535 entries announced, none present.
  const std::vector<std::uint8_t> block = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF};
  // The announced table would take 65535 * 12 = 786420 bytes, while the block ends right after the
  // count. Through facts() this would look the same as an empty directory, so the test asks
  // parse() for the Error.
  EXPECT_THROW(ExifBlock::parse(block), Error);
}

}  // namespace
}  // namespace tw
