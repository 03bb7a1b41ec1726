#include "imaging/formats/avif_items.hpp"

#include "base/error.hpp"
#include "imaging/formats/byte_reader.hpp"

namespace tw {

namespace {

// Calls `visit(type, body)` for each box in `bytes`. A size of 0 runs to the end of the
// container, a size of 1 is followed by a 64-bit size.
template <class Visit>
void for_each_box(std::span<const std::uint8_t> bytes, Visit&& visit) {
  ByteReader in(bytes);
  while (!in.at_end()) {
    const std::size_t start = in.position();
    std::uint64_t size = in.u32be();
    const auto type = in.bytes(4);
    if (size == 1) {
      const std::uint64_t high = in.u32be();
      size = high << 32 | in.u32be();
    } else if (size == 0) {
      size = bytes.size() - start;
    }
    const std::size_t header = in.position() - start;
    if (size < header || size - header > in.remaining())
      throw Error("AVIF box does not fit in its container");
    visit(std::string(type.begin(), type.end()), in.bytes(size - header));
  }
}

}  // namespace

std::vector<std::string> avif_item_types(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> types;
  for_each_box(bytes, [&](const std::string& type, std::span<const std::uint8_t> meta) {
    if (type != "meta") return;
    // A full box: a version and flags before the boxes it holds.
    if (meta.size() < 4) throw Error("AVIF meta box is too short");
    for_each_box(
        meta.subspan(4), [&](const std::string& inner, std::span<const std::uint8_t> iinf) {
          if (inner != "iinf") return;
          ByteReader list(iinf);
          const std::uint8_t version = list.u8();
          list.skip(3);
          list.skip(version == 0 ? 2 : 4);  // the entry count, which libavif does not rely on
          for_each_box(iinf.subspan(list.position()),
                       [&](const std::string& entry, std::span<const std::uint8_t> infe) {
                         if (entry != "infe") return;
                         ByteReader item(infe);
                         const std::uint8_t item_version = item.u8();
                         item.skip(3);
                         if (item_version < 2) return;          // no type; libavif refuses these
                         item.skip(item_version == 2 ? 2 : 4);  // the item's number
                         item.skip(2);                          // its protection index
                         const auto item_type = item.bytes(4);
                         types.emplace_back(item_type.begin(), item_type.end());
                       });
        });
  });
  return types;
}

}  // namespace tw
