#include "imaging/formats/jpeg_scans.hpp"

#include <gtest/gtest.h>

#include <string>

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
  };
  for (const Case& c : cases)
    EXPECT_EQ(count(c.bytes), c.expected) << c.name;
}

TEST(JpegScans, StopsCountingPastTheLimit) {
  EXPECT_EQ(count(kSoi + scans(kMaxJpegScans + 1) + kEoi), kMaxJpegScans + 1);
  EXPECT_EQ(count(kSoi + scans(50) + kEoi, 3), 4u);
}

}  // namespace
}  // namespace tw
