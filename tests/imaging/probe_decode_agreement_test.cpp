#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "base/error.hpp"
#include "imaging/decode.hpp"
#include "imaging/decoded_image.hpp"
#include "imaging/image_dimensions.hpp"
#include "imaging/image_format.hpp"
#include "imaging/input_file.hpp"
#include "tests/fixtures_dir.hpp"

namespace tw {
namespace {

// Scripts decide on the probe's width and height what the decoder will later produce, so the
// two must agree on every file the decoder can read.
TEST(ProbeDecodeAgreement, EveryFixtureTheDecoderReads) {
  int decoded = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TIDEWELL_FIXTURES)) {
    if (!entry.is_regular_file()) continue;
    const InputFile file = InputFile::open(entry.path());
    std::uint8_t head[kSignatureBytes];
    const std::size_t n = file.read_at(0, head);
    const auto format = detect_format({head, n}, entry.path().filename().string());
    if (!format || !is_decodable(*format)) continue;
    DecodedImage image;
    try {
      image = decode_image(*format, file);
    } catch (const Error&) {
      continue;  // damaged or oversized on purpose; the probe may still read its header
    }
    ++decoded;
    try {
      const Dimensions dims = read_dimensions(*format, file);
      EXPECT_EQ(dims.width, image.width) << entry.path();
      EXPECT_EQ(dims.height, image.height) << entry.path();
    } catch (const Error& e) {
      ADD_FAILURE() << entry.path() << ": decoded but not probed: " << e.full();
    }
  }
  EXPECT_GT(decoded, 20);
}

}  // namespace
}  // namespace tw
