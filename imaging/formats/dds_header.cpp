/*
 * Copies fields from fixed offsets of the 128-byte DDS header and finds where the surface data
 * starts. Pixel format fields are passed on unjudged, for the decoder to interpret through the
 * flags.
 */
#include "imaging/formats/dds_header.hpp"

#include <cstring>
#include <string>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"

namespace tw {

namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kDx10Bytes = 20;

}  // namespace

DdsHeader read_dds_header(const InputFile& file) {
  std::uint8_t h[kHeaderBytes];
  file.read_exact_at(0, h);
  if (std::memcmp(h, "DDS ", 4) != 0) throw Error("not a DDS file");
  // The stored size leaves out the four signature bytes, hence 124 rather than 128.
  if (load_le32(h + 4) != 124) throw Error("invalid header size");
  if (load_le32(h + 76) != 32) throw Error("invalid pixel format size");
  DdsHeader header;
  header.flags = load_le32(h + 8);
  // The file stores height before width.
  header.dimensions = {load_le32(h + 16), load_le32(h + 12)};
  header.mip_map_count = load_le32(h + 28);
  header.pixel_format_flags = load_le32(h + 80);
  header.four_cc = load_le32(h + 84);
  header.rgb_bit_count = load_le32(h + 88);
  header.r_mask = load_le32(h + 92);
  header.g_mask = load_le32(h + 96);
  header.b_mask = load_le32(h + 100);
  header.a_mask = load_le32(h + 104);
  header.caps = load_le32(h + 108);
  header.caps2 = load_le32(h + 112);
  header.data_offset = kHeaderBytes;
  // Only this code brings the 20-byte extension, which moves the data from 128 to 148; otherwise
  // dxgi_format is left unset.
  if ((header.pixel_format_flags & kDdsFourCc) != 0 && header.four_cc == dds_four_cc("DX10")) {
    std::uint8_t dx10[kDx10Bytes];
    file.read_exact_at(kHeaderBytes, dx10);
    header.dxgi_format = load_le32(dx10);
    header.data_offset = kHeaderBytes + kDx10Bytes;
  }
  return header;
}

}  // namespace tw
