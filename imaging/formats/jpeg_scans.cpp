#include "imaging/formats/jpeg_scans.hpp"

#include <algorithm>
#include <vector>

namespace tw {

namespace {

constexpr std::uint8_t kSos = 0xda;
constexpr std::uint8_t kEoi = 0xd9;

bool is_restart(std::uint8_t marker) {
  return marker >= 0xd0 && marker <= 0xd7;
}

// Markers read without a length: SOI, RSTn, TEM, a stuffed zero, and the reserved codes below
// the frame headers, which libjpeg refuses between segments but steps over as two bytes when it
// looks for a restart marker in a scan's data.
bool stands_alone(std::uint8_t marker) {
  return marker == 0xd8 || is_restart(marker) || marker < 0xc0;
}

// Start-of-frame markers, every coding process: C0 to CF but DHT, JPG and DAC.
bool is_frame(std::uint8_t marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

struct Component {
  std::uint8_t id;
  std::uint64_t blocks;  // of 8 x 8 samples, as libjpeg counts them for a scan of it alone
};

// The frame's components and their blocks; nothing for a header too short to hold them.
std::vector<Component> frame_components(std::span<const std::uint8_t> body) {
  if (body.size() < 6) return {};
  const std::uint64_t height = std::uint64_t{body[1]} << 8 | body[2];
  const std::uint64_t width = std::uint64_t{body[3]} << 8 | body[4];
  const std::size_t count = body[5];
  if (body.size() < 6 + 3 * count) return {};
  std::uint64_t h_max = 1, v_max = 1;
  for (std::size_t c = 0; c < count; ++c) {
    h_max = std::max<std::uint64_t>(h_max, body[7 + 3 * c] >> 4);
    v_max = std::max<std::uint64_t>(v_max, body[7 + 3 * c] & 0x0f);
  }
  const auto divided_up = [](std::uint64_t n, std::uint64_t by) { return (n + by - 1) / by; };
  std::vector<Component> components;
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint64_t h = body[7 + 3 * c] >> 4, v = body[7 + 3 * c] & 0x0f;
    components.push_back(
        {body[6 + 3 * c], divided_up(width * h, h_max * 8) * divided_up(height * v, v_max * 8)});
  }
  return components;
}

// The blocks a scan passes over: those of each component it names.
std::uint64_t scan_blocks(std::span<const std::uint8_t> body,
                          const std::vector<Component>& components) {
  if (body.empty()) return 0;
  const std::size_t count = body[0];
  std::uint64_t blocks = 0;
  for (std::size_t c = 0; c < count && 1 + 2 * c < body.size(); ++c)
    for (const Component& component : components)
      if (component.id == body[1 + 2 * c]) blocks += component.blocks;
  return blocks;
}

}  // namespace

JpegScanSurvey survey_jpeg_scans(std::span<const std::uint8_t> bytes, std::size_t scan_limit) {
  JpegScanSurvey survey;
  std::vector<Component> components;
  bool framed = false;
  std::size_t at = 0;
  const std::size_t size = bytes.size();
  while (at + 1 < size) {
    // Anything between segments that is not a marker is skipped, as libjpeg does with a
    // warning; 0xff repeated is fill.
    if (bytes[at] != 0xff || bytes[at + 1] == 0xff) {
      ++at;
      continue;
    }
    const std::uint8_t marker = bytes[at + 1];
    if (marker == kEoi) break;
    if (stands_alone(marker)) {
      at += 2;
      continue;
    }
    if (at + 3 >= size) break;
    const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    // A length under 2 cannot even cover itself. libjpeg skips nothing then and reads on right
    // after it (APPn, COM, DNL) or refuses the file (every other segment), so the walk reads on
    // there too: whatever follows counts.
    if (length < 2) {
      at += 4;
      continue;
    }
    const std::span<const std::uint8_t> body =
        bytes.subspan(at + 4, std::min(length - 2, size - (at + 4)));
    at += 2 + length;
    // libjpeg refuses a second frame header, so the first one decides.
    if (is_frame(marker) && !framed) {
      components = frame_components(body);
      framed = true;
    }
    if (marker != kSos) continue;
    survey.blocks += scan_blocks(body, components);
    if (++survey.scans > scan_limit) break;
    // The entropy-coded data runs to the next marker other than a stuffed zero or a restart.
    while (at + 1 < size && !(bytes[at] == 0xff && bytes[at + 1] != 0 && bytes[at + 1] != 0xff &&
                              !is_restart(bytes[at + 1])))
      ++at;
  }
  return survey;
}

std::size_t count_jpeg_scans(std::span<const std::uint8_t> bytes, std::size_t limit) {
  return survey_jpeg_scans(bytes, limit).scans;
}

}  // namespace tw
