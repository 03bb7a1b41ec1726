#include "imaging/formats/jpeg_scans.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tw {
namespace {

const std::string kSoi("\xff\xd8", 2);
const std::string kEoi("\xff\xd9", 2);
// A start-of-scan segment for one component, and entropy data holding a stuffed 0xff and a
// restart marker, neither of which starts a segment.
const std::string kScan = std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10) +
                          std::string("\x12\xff\x00\x34\xff\xd0\x56", 7);
const std::string kFill("\xff\xff\xff", 3);

std::size_t count(const std::string& bytes, std::size_t limit = kMaxJpegScans) {
  return count_jpeg_scans({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                          limit);
}

std::string scans(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += kScan;
  return out;
}

TEST(JpegScans, CountsStartOfScanMarkers) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t expected;
  };
  // An APP1 segment whose body holds the bytes of a start-of-scan marker.
  const std::string app = std::string("\xff\xe1\x00\x06\xff\xda\x00\x08", 8);
  const Case cases[] = {
      {"empty", "", 0},
      {"no scans", kSoi + app + kEoi, 0},
      {"one", kSoi + kScan + kEoi, 1},
      {"three, with fill bytes", kSoi + kScan + kFill + kScan + kScan + kFill + kEoi, 3},
      {"junk before a segment", kSoi + "junk" + app + kScan + kEoi, 1},
      {"none counted after the end", kSoi + kScan + kEoi + kScan + kScan, 1},
      {"cut off inside a scan", kSoi + kScan.substr(0, 12), 1},
      {"cut off inside a length", kSoi + "\xff\xda\x00", 0},
      {"the limit exactly", kSoi + scans(kMaxJpegScans) + kEoi, kMaxJpegScans},
      // A length that cannot cover itself: libjpeg skips nothing and reads on after it.
      {"after an APP1 of length 0", kSoi + std::string("\xff\xe1\x00\x00", 4) + scans(2) + kEoi, 2},
      {"after an APP15 of length 1", kSoi + std::string("\xff\xef\x00\x01", 4) + scans(2) + kEoi,
       2},
      {"after a COM of length 0", kSoi + kScan + std::string("\xff\xfe\x00\x00", 4) + kScan + kEoi,
       2},
      // A reserved marker in a scan's data, which libjpeg steps over as two bytes while it looks
      // for a restart marker: what its "length" would cover still counts.
      {"behind a reserved marker",
       kSoi + kScan + std::string("\xff\x05\x00\x20", 4) + scans(2) + kEoi, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(count(c.bytes), c.expected) << c.name;
}

TEST(JpegScans, StopsCountingPastTheLimit) {
  EXPECT_EQ(count(kSoi + scans(kMaxJpegScans + 1) + kEoi), kMaxJpegScans + 1);
  EXPECT_EQ(count(kSoi + scans(50) + kEoi, 3), 4u);
}

// A frame header (SOF0, or `marker`) of `width` x `height` with components of (id, sampling).
std::string frame(std::uint16_t width, std::uint16_t height,
                  const std::vector<std::pair<int, int>>& components, char marker = '\xc0') {
  std::string body = {'\x08',
                      static_cast<char>(height >> 8),
                      static_cast<char>(height & 0xff),
                      static_cast<char>(width >> 8),
                      static_cast<char>(width & 0xff),
                      static_cast<char>(components.size())};
  for (const auto& [id, sampling] : components)
    body += {static_cast<char>(id), static_cast<char>(sampling), '\0'};
  const auto length = static_cast<char>(body.size() + 2);
  return std::string{'\xff', marker, '\0', length} + body;
}

// A scan of the components named, with a little entropy data.
std::string scan_of(const std::vector<int>& ids) {
  std::string body = {static_cast<char>(ids.size())};
  for (const int id : ids)
    body += {static_cast<char>(id), '\0'};
  body += {'\0', '\x3f', '\0'};
  return std::string{'\xff', '\xda', '\0', static_cast<char>(body.size() + 2)} + body + "\x12\x34";
}

// Each scan passes over the blocks of the components it names, as the frame header sizes them:
// a component's side in blocks is its share of the picture's side, in 8-sample blocks, rounded
// up.
TEST(JpegScans, CountsTheBlocksEachScanPassesOver) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t scans;
    std::uint64_t blocks;
  };
  const std::string grey = frame(16, 16, {{1, 0x11}});
  const std::string yuv420 = frame(32, 32, {{1, 0x22}, {2, 0x11}, {3, 0x11}});
  const Case cases[] = {
      {"grey, two scans", kSoi + grey + scan_of({1}) + scan_of({1}) + kEoi, 2, 8},
      {"sides rounded up", kSoi + frame(17, 9, {{1, 0x11}}) + scan_of({1}) + kEoi, 1, 6},
      {"4:2:0: all three, then each",
       kSoi + yuv420 + scan_of({1, 2, 3}) + scan_of({1}) + scan_of({2}) + scan_of({3}) + kEoi, 4,
       24 + 16 + 4 + 4},
      {"progressive frame", kSoi + frame(16, 16, {{1, 0x11}}, '\xc2') + scan_of({1}) + kEoi, 1, 4},
      {"a scan before the frame", kSoi + scan_of({1}) + grey + scan_of({1}) + kEoi, 2, 4},
      {"a component the frame lacks", kSoi + grey + scan_of({7}) + kEoi, 1, 0},
      {"a second frame header is not the frame",
       kSoi + grey + frame(4096, 4096, {{1, 0x11}}, '\xc2') + scan_of({1}) + kEoi, 1, 4},
      {"a table segment is no frame",
       kSoi + frame(4096, 4096, {{1, 0x11}}, '\xc4') + grey + scan_of({1}) + kEoi, 1, 4},
      {"a frame header without room for its component",
       kSoi + std::string("\xff\xc0\x00\x08\x08\x00\x10\x00\x10\x01", 10) + scan_of({1}) + kEoi, 1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegScanSurvey survey = survey_jpeg_scans(
        {reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}, kMaxJpegScans);
    EXPECT_EQ(survey.scans, c.scans);
    EXPECT_EQ(survey.blocks, c.blocks);
  }
}

}  // namespace
}  // namespace tw
