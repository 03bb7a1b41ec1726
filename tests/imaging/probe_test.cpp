#include "imaging/probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/imaging/image_meta_printer.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

fs::path probe_fixture(const std::string& name) {
  return fs::path(TIDEWELL_FIXTURES) / "probe" / name;
}

ImageMeta meta(std::uint32_t w, std::uint32_t h) {
  ImageMeta m;
  m.width = w;
  m.height = h;
  return m;
}

// The block every EXIF container fixture carries.
ImageMeta with_camera_exif(ImageMeta m) {
  m.has_exif = true;
  m.orientation = 6;
  m.date = CaptureDate{2021, 7, 4};
  m.camera = "Canon EOS 5D";
  return m;
}

TEST(Probe, EveryFormatAndContainer) {
  ImageMeta oriented_tiff = meta(5, 3);
  oriented_tiff.has_exif = true;  // a TIFF's own first directory is its EXIF block
  oriented_tiff.orientation = 6;
  ImageMeta oriented_jpeg = oriented_tiff;
  struct Case {
    const char* file;
    ImageMeta expected;
  };
  const Case cases[] = {
      {"plain.png", meta(5, 3)},
      {"exif.png", with_camera_exif(meta(5, 3))},
      {"plain.jpg", meta(5, 3)},
      {"exif.jpg", with_camera_exif(meta(5, 3))},  // an XMP APP1 segment comes first
      // An EXIF sub-directory of no entries ends the block.
      {"exif_empty_subdirectory.jpg", oriented_jpeg},
      {"plain.webp", meta(5, 3)},
      {"exif.webp", with_camera_exif(meta(5, 3))},
      {"screen.gif", meta(10, 8)},  // the logical screen, not the 4x3 frame
      {"oriented.tif", oriented_tiff},
      {"nine-pages.tif", meta(5, 3)},  // too long a directory chain to be an EXIF block
      {"plain.exr", meta(5, 3)},
      {"plain.qoi", meta(5, 3)},
      {"plain.bmp", meta(5, 3)},
      {"top-down.bmp", meta(5, 3)},
      {"sizes.ico", meta(32, 32)},  // the largest of 16, 32 and 24
      {"plain.tga", meta(5, 3)},
      {"plain.ppm", meta(5, 3)},
      {"plain.pam", meta(5, 3)},
      {"comments.pgm", meta(5, 3)},
      {"plain.ff", meta(5, 3)},
      {"plain.hdr", meta(5, 3)},
      {"columns.hdr", meta(5, 3)},  // stored column by column
      {"plain.dds", meta(5, 3)},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(probe_image(probe_fixture(c.file)), c.expected) << c.file;
    } catch (const Error& e) {
      ADD_FAILURE() << c.file << ": " << e.full();
    }
  }
}

class ProbeFiles : public ::testing::Test {
 protected:
  fs::path copy(const std::string& from, const std::string& to) {
    const fs::path target = dir_.path() / to;
    fs::copy_file(probe_fixture(from), target);
    return target;
  }
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path target = dir_.path() / name;
    write_file(target, bytes);
    return target;
  }
  // The error probe_image throws, as its chain.
  std::vector<std::string> failure(const fs::path& path) {
    try {
      probe_image(path);
    } catch (const Error& e) {
      return e.chain();
    }
    ADD_FAILURE() << path << " was probed";
    return {};
  }
  TempDir dir_;
};

TEST_F(ProbeFiles, SignatureBeatsExtensionAndExtensionIsTheFallback) {
  EXPECT_EQ(probe_image(copy("plain.png", "photo.jpg")), meta(5, 3));
  EXPECT_EQ(probe_image(copy("plain.tga", "upper.TGA")), meta(5, 3));
  const auto no_ext = failure(copy("plain.tga", "targa"));
  ASSERT_EQ(no_ext.size(), 2u);
  EXPECT_EQ(no_ext[0], "Failed to read dimensions: " + (dir_.path() / "targa").string());
}

TEST_F(ProbeFiles, Failures) {
  const fs::path missing = dir_.path() / "missing.png";
  EXPECT_EQ(failure(missing), (std::vector<std::string>{"Failed to open: " + missing.string(),
                                                        "No such file or directory (os error 2)"}));
  EXPECT_EQ(failure(dir_.path()).at(0), "Failed to open: " + dir_.path().string());

  struct Case {
    const char* name;
    std::string bytes;
  };
  using namespace std::string_literals;
  const Case not_readable[] = {
      {"notes.txt", "just some words\n"},
      {"noext", "\x01\x02\x03\x04 nothing known"s},
      {"picture.avif",
       "\0\0\0\x1c"
       "ftypavif\0\0\0\0avifmif1"s},
      {"empty.png", ""},
      {"cut.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0"s},
      {"bad-depth.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\5\0\0\0\3\x03\x02\0\0\0\0\0\0\0"s},
      {"no-sof.jpg", "\xff\xd8\xff\xe0\0\x04xx\xff\xda\0\x02"s},
      {"lossless.jpg", "\xff\xd8\xff\xc3\0\x0b\x08\0\3\0\5\x01\x01\x11\0"s},
      {"zero.ff", "farbfeld\0\0\0\5\0\0\0\0"s},
      {"cut.gif", "GIF89a\5"s},
      {"garbage.tif", "II*\0\xff\xff\xff\x7f"s},
      {"garbage.exr", "\x76\x2f\x31\x01\2\0\0\0garbage"s},
  };
  for (const auto& c : not_readable) {
    const fs::path path = write(c.name, c.bytes);
    const auto chain = failure(path);
    ASSERT_GE(chain.size(), 2u) << c.name;  // our message, then the reader's cause
    EXPECT_EQ(chain[0], "Failed to read dimensions: " + path.string()) << c.name;
  }
  EXPECT_EQ(failure(dir_.path() / "picture.avif").at(1), "no decoder for AVIF images");
}

// A multipart OpenEXR file is probed by its first part; one with more parts than its readers
// are given is refused before they parse every part's header.
TEST_F(ProbeFiles, OpenExrPartsAreCountedFirst) {
  const fs::path decode_fixtures = fs::path(TIDEWELL_FIXTURES) / "decode";
  EXPECT_EQ(probe_image(decode_fixtures / "exr_two_parts.exr"), meta(1, 1));
  const fs::path many = decode_fixtures / "exr_many_parts.exr";
  EXPECT_EQ(failure(many), (std::vector<std::string>{"Failed to read dimensions: " + many.string(),
                                                     "OpenEXR file has more than 128 parts"}));
}

TEST_F(ProbeFiles, FifoFailsAtOnce) {
  const fs::path fifo = dir_.path() / "x.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto chain = failure(fifo);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "Failed to open: " + fifo.string());
}

// A name swapped for a link at the last moment must not let the link's target be read.
TEST_F(ProbeFiles, ALinkIsNotReadThrough) {
  const fs::path target = write("real.png", read_file(probe_fixture("plain.png")));
  const fs::path link = dir_.path() / "link.png";
  fs::create_symlink(target, link);
  const auto chain = failure(link);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "Failed to open: " + link.string());
  EXPECT_EQ(chain[1], "Too many levels of symbolic links (os error 40)");
  EXPECT_NO_THROW(probe_image(target));  // the file itself is a readable picture
}

std::string read_fixture(const std::string& name) {
  return read_file(probe_fixture(name));
}

TEST_F(ProbeFiles, LargeJpegKeepsStoredSizeAndOrientation) {
  // The frame header says 4000x3000; the probe never looks at the scan, so the few pixels
  // actually stored do not matter.
  std::string bytes = read_fixture("exif.jpg");
  const std::size_t sof = bytes.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  bytes[sof + 5] = '\x0b';  // height 3000 = 0x0bb8
  bytes[sof + 6] = '\xb8';
  bytes[sof + 7] = '\x0f';  // width 4000 = 0x0fa0
  bytes[sof + 8] = '\xa0';
  const ImageMeta m = probe_image(write("big.jpg", bytes));
  EXPECT_EQ(m.width, 4000u);
  EXPECT_EQ(m.height, 3000u);
  EXPECT_EQ(m.orientation, 6);
}

TEST_F(ProbeFiles, BrokenExifIsNoExif) {
  // The EXIF block's byte-order mark is overwritten: the image still probes, without EXIF.
  std::string jpeg = read_fixture("exif.jpg");
  const std::size_t at = jpeg.find(std::string("Exif\0\0MM", 8));
  ASSERT_NE(at, std::string::npos);
  jpeg[at + 6] = 'X';
  EXPECT_EQ(probe_image(write("broken.jpg", jpeg)), meta(5, 3));

  // The eXIf chunk claims more bytes than the file has.
  std::string png = read_fixture("exif.png");
  const std::size_t chunk = png.find("eXIf");
  ASSERT_NE(chunk, std::string::npos);
  png[chunk - 2] = '\x7f';
  EXPECT_EQ(probe_image(write("broken.png", png)), meta(5, 3));
}

}  // namespace
}  // namespace tw
