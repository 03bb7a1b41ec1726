// The walk over OpenEXR headers before OpenEXR reads them: every attribute must lie inside the
// file and, for the types OpenEXR's C++ reader reads by their own layout, hold exactly what its
// size says, or the C++ reader would see other headers than the ones checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/formats/openexr_header.hpp"
#include "tests/imaging/byte_fields.hpp"

namespace tw {
namespace {

using test::le32;

std::string attribute(const std::string& name, const std::string& type, const std::string& value,
                      std::optional<std::uint32_t> stated = std::nullopt) {
  return name + '\0' + type + '\0' +
         le32(stated.value_or(static_cast<std::uint32_t>(value.size()))) + value;
}

// A single-part header: the required attributes around `extra`, then the end of the header and
// a few bytes standing for the offset table.
std::string file_with(const std::string& extra) {
  const std::string channel =
      std::string("R\0", 2) + le32(1) + std::string(4, '\0') + le32(1) + le32(1);
  return std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) +
         attribute("channels", "chlist", channel + '\0') +
         attribute("compression", "compression", std::string(1, '\0')) +
         attribute("dataWindow", "box2i", std::string(16, '\0')) + extra +
         attribute("pixelAspectRatio", "float", le32(0x3f800000)) + '\0' + std::string(8, '\0');
}

// `count` short texts of different names.
std::string texts(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += attribute("t" + std::to_string(i), "string", "x");
  return out;
}

// "passes", or the walk's error.
std::string walked(const std::string& bytes) {
  try {
    check_openexr_headers(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  } catch (const Error& e) {
    return e.full();
  }
  return "passes";
}

TEST(OpenExrHeaderWalk, AttributesHoldWhatTheirSizeSays) {
  const std::string mismatch = "OpenEXR attribute value does not match its size";
  const std::string past = "OpenEXR attribute runs past the end of the file";
  const std::string twice = "OpenEXR header names an attribute twice";
  const std::string one_channel = std::string("G\0", 2) + std::string(16, '\0');
  struct Case {
    const char* name;
    std::string extra;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing more", "", "passes"},
      {"a float stating 4 bytes more", attribute("extra", "float", le32(0) + le32(0), 8), mismatch},
      // The fuzzer's find: a float stating more bytes, behind which the C++ reader, taking four,
      // met a text claiming 1.75 GiB.
      {"a float hiding an attribute",
       attribute("hides", "float", le32(0) + attribute("huge", "string", "", 0x70000000), 28),
       mismatch},
      {"a box of 15 bytes", attribute("box", "box2i", std::string(15, '\0')), mismatch},
      {"a text", attribute("owner", "string", "someone"), "passes"},
      {"a text past the end", attribute("owner", "string", "x", 1000), past},
      {"a type nobody knows", attribute("mine", "mystery", std::string(40, '\x01')), "passes"},
      {"channels", attribute("more", "chlist", one_channel + one_channel + '\0'), "passes"},
      {"channels stating fewer bytes",
       attribute("more", "chlist", one_channel + '\0', 10) + std::string(9, '\0'), mismatch},
      {"channels stating more bytes",
       attribute("more", "chlist", one_channel + '\0' + std::string(6, '\0')), mismatch},
      {"a preview of its size",
       attribute("preview", "preview", le32(2) + le32(2) + std::string(16, '\x7f')), "passes"},
      {"a preview larger than its bytes",
       attribute("preview", "preview", le32(10000) + le32(10000) + std::string(16, '\0')),
       mismatch},
      {"texts", attribute("names", "stringvector", le32(2) + "ab" + le32(0) + le32(1) + "c"),
       "passes"},
      {"a text longer than the list", attribute("names", "stringvector", le32(0x7fffffff) + "abcd"),
       mismatch},
      {"a length cut short", attribute("names", "stringvector", le32(1) + "a" + "xy"), mismatch},
      {"floats", attribute("weights", "floatvector", std::string(12, '\0')), "passes"},
      {"floats and a half", attribute("weights", "floatvector", std::string(6, '\0')), mismatch},
      // OpenEXR's C core keeps the first of two values and its C++ reader the last: a second
      // data window, far wider, had the C++ reader read a row past its chunk.
      {"a data window twice",
       attribute("dataWindow", "box2i", std::string(8, '\0') + le32(16777216) + le32(0)), twice},
      {"a text twice",
       attribute("owner", "string", "someone") + attribute("owner", "string", "else"), twice},
      // Four more stand around them; OpenEXR's C core slows with the square of their number.
      {"8192 attributes", texts(8188), "passes"},
      {"8193 attributes", texts(8189), "OpenEXR file has more than 8192 attributes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walked(file_with(c.extra)), c.expected);
  }
}

// The attributes are counted over all parts, and each part may name what another names.
TEST(OpenExrHeaderWalk, AttributesAreCountedOverAllParts) {
  auto parts = [](int first, int second) {
    return std::string("\x76\x2f\x31\x01\x02\x10\0\0", 8) + texts(first) + '\0' + texts(second) +
           '\0' + '\0';
  };
  EXPECT_EQ(walked(parts(4096, 4096)), "passes");
  EXPECT_EQ(walked(parts(4096, 4097)), "OpenEXR file has more than 8192 attributes");
}

}  // namespace
}  // namespace tw
