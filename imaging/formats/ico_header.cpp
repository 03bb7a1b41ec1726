/*
 * Picks one image out of an ICO directory and reads just enough of it to learn its kind and true
 * size. The directory's figures only rank the entries; the winner alone is then checked against
 * the file's length and probed, and its embedded header decides the dimensions. A broken winner is
 * an error, with no fallback to another entry.
 */
#include "imaging/formats/ico_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"
#include "imaging/formats/bmp_header.hpp"

namespace tw {

namespace {

constexpr std::size_t kDirHeaderBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Dimensions embedded_dimensions(const InputFile& file, IcoEntry& entry) {
  std::uint8_t head[kBmpInfoMaxBytes] = {};
  // The read stops at the entry's end, so a short image cannot borrow bytes from whatever follows
  // it.
  const std::size_t n =
      file.read_at(entry.offset, {head, std::min<std::size_t>(sizeof head, entry.size)});
  if (n >= 8 && std::memcmp(head, kPngSignature, 8) == 0) {
    entry.kind = IcoImageKind::Png;
    // The signature takes 8 bytes and the chunk length 4, so the type sits at 12, width at 16 and
    // height at 20: 24 bytes in all.
    if (n < 24 || std::memcmp(head + 12, "IHDR", 4) != 0)
      throw Error("ICO entry holds a PNG without IHDR");
    return {load_be32(head + 16), load_be32(head + 20)};
  }
  entry.kind = IcoImageKind::Bmp;
  entry.bitmap = parse_bmp_info({head, n});
  // Icons keep their transparency mask after uncompressed rows only.
  if (const std::uint32_t c = entry.bitmap.compression;
      c != kBmpRgb && c != kBmpBitfields && c != kBmpAlphaBitfields)
    throw Error(fmt::format("unsupported compression {} in an icon", c));
  return {entry.bitmap.dimensions.width, entry.bitmap.dimensions.height / 2};
}

}  // namespace

IcoEntry select_ico_entry(const InputFile& file) {
  std::uint8_t dir[kDirHeaderBytes];
  file.read_exact_at(0, dir);
  if (load_le16(dir) != 0 || load_le16(dir + 2) != 1) throw Error("not an ICO file");
  const std::uint16_t count = load_le16(dir + 4);
  if (count == 0) throw Error("ICO file has no images");
  std::vector<std::uint8_t> entries(std::size_t{count} * kEntryBytes);
  file.read_exact_at(kDirHeaderBytes, entries);

  IcoEntry best;
  std::uint64_t best_area = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = entries.data() + std::size_t{i} * kEntryBytes;
    IcoEntry entry;
    entry.index = i;
    entry.dir_width = e[0] == 0 ? 256 : e[0];
    entry.dir_height = e[1] == 0 ? 256 : e[1];
    entry.bit_count = load_le16(e + 6);
    entry.size = load_le32(e + 8);
    entry.offset = load_le32(e + 12);
    const std::uint64_t area = std::uint64_t{entry.dir_width} * entry.dir_height;
    // A stored 0 x 0 counts as 256 x 256, area 65536, and beats 48 x 48 at 2304.
    if (i == 0 || area > best_area || (area == best_area && entry.bit_count > best.bit_count)) {
      best = entry;
      best_area = area;
    }
  }
  // The offset is tested first so that the subtraction cannot wrap below zero.
  if (best.offset > file.size() || best.size > file.size() - best.offset)
    throw Error("ICO entry lies outside the file");
  best.dimensions = embedded_dimensions(file, best);
  return best;
}

}  // namespace tw
