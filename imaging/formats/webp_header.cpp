/*
 * Reads the size of a WebP picture and walks its RIFF chunks from short reads at explicit offsets.
 * Both entry points check the container header first, and the walk also takes its end from there.
 */
#include "imaging/formats/webp_header.hpp"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"

namespace tw {

namespace {

constexpr std::uint64_t kRiffHeader = 12;

std::uint64_t container_end(const InputFile& file) {
  std::uint8_t head[kRiffHeader];
  file.read_exact_at(0, head);
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0)
    throw Error("not a WebP file");
  // The RIFF size counts what follows its own field, so the 8 bytes before are added: a stored 100
  // ends at 108, or at the file size if smaller.
  return std::min<std::uint64_t>(file.size(), std::uint64_t{8} + load_le32(head + 4));
}

}  // namespace

void walk_webp_chunks(const InputFile& file, const std::function<bool(const RiffChunk&)>& visit) {
  const std::uint64_t end = container_end(file);
  std::uint64_t offset = kRiffHeader;
  std::uint8_t head[8];
  // The padding of an odd last chunk can put offset one past end, where the unsigned subtraction
  // would wrap; hence the comparison first.
  while (offset <= end && end - offset >= sizeof head) {
    file.read_exact_at(offset, head);
    RiffChunk chunk{};
    std::memcpy(chunk.fourcc, head, 4);
    chunk.length = load_le32(head + 4);
    chunk.data_offset = offset + 8;
    if (chunk.length > end - chunk.data_offset) return;
    if (!visit(chunk)) return;
    // Chunks start at even distances: one at 12 with length 5 has data at 20, and the next header
    // is at 26.
    offset = chunk.data_offset + chunk.length + (chunk.length & 1u);
  }
}

Dimensions read_webp_dimensions(const InputFile& file) {
  container_end(file);
  std::uint8_t first[8 + 10];
  file.read_exact_at(kRiffHeader, first);
  if (std::memcmp(first, "VP8X", 4) == 0) {
    if (load_le32(first + 4) < 10) throw Error("WebP VP8X chunk is too short");
    const std::uint64_t width = 1 + (load_le32(first + 12) & 0xFFFFFFu);
    // The 3 height bytes start at first + 15; loading one byte earlier and shifting it out keeps
    // the read within the 18 bytes.
    const std::uint64_t height = 1 + (load_le32(first + 14) >> 8);
    // libwebp refuses canvases of 2^32 pixels or more.
    if (width * height >= (std::uint64_t{1} << 32)) throw Error("WebP canvas is too large");
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  if (std::memcmp(first, "VP8 ", 4) != 0 && std::memcmp(first, "VP8L", 4) != 0)
    throw Error("WebP file has no image chunk where one is expected");
  std::uint8_t prefix[64];
  // A whole file may be shorter than 64 bytes, so a short read is accepted here.
  const std::size_t n = file.read_at(0, prefix);
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(prefix, n, &width, &height)) throw Error("WebP bitstream header is damaged");
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace tw
