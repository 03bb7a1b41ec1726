/*
 * Reads the directories of an EXIF block, which is laid out as a TIFF structure, from memory or
 * from part of a file. ExifBlock::parse takes the byte order from the header, follows the chain of
 * directories and then the EXIF sub-directory, while read_directory checks and records the fields.
 * Values are fetched later, when first_number or first_string asks for them, so the block keeps
 * its source. The sources do not check ranges: that happens before a field is recorded.
 */
#include "imaging/exif_reader.hpp"

#include <algorithm>
#include <cstring>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"

namespace tw {

namespace {

class MemorySource final : public ExifSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // An empty directory asks for no bytes, into a span that may have no storage at all.
    if (out.empty()) return;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

class FileSource final : public ExifSource {
 public:
  FileSource(InputFile file, std::uint64_t offset, std::uint64_t length)
      : file_(std::move(file)), offset_(offset), length_(length) {}
  std::uint64_t size() const override { return length_; }
  void read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // `offset` counts from the start of the block, not of the file.
    file_.read_exact_at(offset_ + offset, out);
  }

 private:
  InputFile file_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

constexpr std::uint16_t kExifPointerTag = 0x8769;
// The type for the offset of a directory, four bytes like a LONG. ExifType does not list it, but
// it is accepted for the EXIF pointer.
constexpr std::uint16_t kIfdType = 13;
constexpr std::size_t kEntryBytes = 12;

// Bytes per value of a type; 0 for types this reader does not know.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Subtracting after the first test cannot wrap, while offset + length could. With size 100 and
  // offset 90, a length of 20 fails because only 10 bytes are left.
  return offset <= size && length <= size - offset;
}

}  // namespace

std::unique_ptr<ExifSource> memory_exif_source(std::vector<std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

std::unique_ptr<ExifSource> file_exif_source(InputFile file, std::uint64_t offset,
                                             std::uint64_t length) {
  // The one check against the real file size; later checks compare only with the block's own
  // length.
  if (!fits(offset, length, file.size())) throw Error("EXIF block lies outside the file");
  return std::make_unique<FileSource>(std::move(file), offset, length);
}

// Valid only once parse has set big_endian_ from the byte-order mark.
std::uint16_t ExifBlock::u16(const std::uint8_t* p) const {
  return big_endian_ ? load_be16(p) : load_le16(p);
}

std::uint32_t ExifBlock::u32(const std::uint8_t* p) const {
  return big_endian_ ? load_be32(p) : load_le32(p);
}

ExifBlock ExifBlock::parse(std::span<const std::uint8_t> bytes) {
  return parse(memory_exif_source({bytes.begin(), bytes.end()}));
}

ExifBlock ExifBlock::parse(std::unique_ptr<ExifSource> source) {
  ExifBlock block(std::move(source));
  std::uint8_t header[8];
  if (block.source_->size() < sizeof header) throw Error("EXIF block is too short");
  block.source_->read(0, header);
  if (std::memcmp(header, "II", 2) == 0) {
    block.big_endian_ = false;
  } else if (std::memcmp(header, "MM", 2) == 0) {
    block.big_endian_ = true;
  } else {
    throw Error("EXIF block has no byte-order mark");
  }
  if (block.u16(header + 2) != 42) throw Error("EXIF block has a bad TIFF magic number");

  // A link of 0 ends the chain. If the header itself holds 0, no directory is read and the block
  // comes out with no fields, which is not an error.
  std::optional<std::uint64_t> next = block.u32(header + 4);
  for (int directories = 0; next && *next != 0; ++directories) {
    // A chain that loops back on itself never ends, so it trips this limit as well.
    if (directories == kMaxExifDirectories) throw Error("EXIF block has too many directories");
    // Only the first directory is kept for lookup. The later ones are still checked and counted,
    // so damage there makes the whole block unreadable.
    next = block.read_directory(
        *next, directories == 0 ? std::optional(ExifDirectory::Primary) : std::nullopt, true);
  }
  const ExifField* pointer = block.find(ExifDirectory::Primary, kExifPointerTag);
  // A count of at least 1 with a four-byte type means read_directory has already checked the four
  // bytes read here. A pointer of another type is passed over, leaving the Exif directory empty.
  if (pointer != nullptr && pointer->count >= 1 &&
      (pointer->type == static_cast<std::uint16_t>(ExifType::Long) || pointer->type == kIfdType)) {
    std::uint8_t v[4];
    block.source_->read(pointer->value_offset, v);
    // This may grow fields_ and move its elements, so `pointer` must not be used afterwards.
    block.read_directory(block.u32(v), ExifDirectory::Exif, false);
  }
  return block;
}

// Checks the directory at `offset` and counts its fields, storing them under `kept` if it is set.
// Returns the link to the next directory when `chained`, otherwise nothing.
std::optional<std::uint64_t> ExifBlock::read_directory(std::uint64_t offset,
                                                       std::optional<ExifDirectory> kept,
                                                       bool chained) {
  const std::uint64_t size = source_->size();
  std::uint8_t count_bytes[2];
  if (!fits(offset, 2, size)) throw Error("EXIF directory lies outside the block");
  source_->read(offset, count_bytes);
  const std::uint16_t count = u16(count_bytes);
  const std::uint64_t table_offset = offset + 2;
  // The 16-bit count bounds the table: 65535 entries make 786420 bytes.
  const std::uint64_t table_bytes = std::uint64_t{count} * kEntryBytes;
  // The chain needs the 4-byte link after the table; a sub-directory may end without it.
  if (!fits(table_offset, table_bytes + (chained ? 4 : 0), size))
    throw Error("EXIF directory is truncated");
  std::vector<std::uint8_t> table(table_bytes + (chained ? 4 : 0));
  source_->read(table_offset, table);

  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = table.data() + std::size_t{i} * kEntryBytes;
    // Without `kept`, Primary is just a filler, since the field is dropped after its checks.
    ExifField field{kept.value_or(ExifDirectory::Primary), u16(e), u16(e + 2), u32(e + 4), 0};
    // Computed in 64 bits, where even the largest count times 8 cannot overflow.
    const std::uint64_t value_bytes = field.count * type_size(field.type);
    const std::uint64_t entry_offset = table_offset + std::uint64_t{i} * kEntryBytes;
    // Values of up to four bytes sit in the entry itself, at byte 8: two SHORTs take 4 bytes and
    // stay there, three take 6 and are found through an offset. Unknown types have size 0, so they
    // land here and their last four bytes are never taken for an offset.
    if (value_bytes <= 4) {
      field.value_offset = entry_offset + 8;
    } else {
      field.value_offset = u32(e + 8);
      if (!fits(field.value_offset, value_bytes, size))
        throw Error("EXIF value lies outside the block");
    }
    ++field_count_;
    if (kept) fields_.push_back(field);
  }
  if (!chained) return std::nullopt;
  return u32(table.data() + table_bytes);
}

const ExifField* ExifBlock::find(ExifDirectory directory, std::uint16_t tag) const {
  const auto it = std::find_if(fields_.begin(), fields_.end(), [&](const ExifField& f) {
    return f.directory == directory && f.tag == tag;
  });
  // Points into fields_, so it lasts only as long as this block does.
  return it == fields_.end() ? nullptr : &*it;
}

std::optional<std::uint32_t> ExifBlock::first_number(const ExifField& field) const {
  if (field.count == 0) return std::nullopt;
  std::uint8_t v[4];
  switch (static_cast<ExifType>(field.type)) {
    case ExifType::Byte:
      source_->read(field.value_offset, {v, 1});
      return v[0];
    case ExifType::Short:
      // A short value fills the first bytes of its slot in either byte order, so reading two bytes
      // from value_offset is right for both.
      source_->read(field.value_offset, {v, 2});
      return u16(v);
    case ExifType::Long:
      source_->read(field.value_offset, {v, 4});
      return u32(v);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> ExifBlock::first_string(const ExifField& field) const {
  if (field.type != static_cast<std::uint16_t>(ExifType::Ascii) || field.count == 0)
    return std::nullopt;
  // The count comes from the file and can reach almost 4 GiB, so the cap also limits what is
  // allocated.
  std::string value(std::min<std::size_t>(field.count, kMaxExifString), '\0');
  source_->read(field.value_offset, {reinterpret_cast<std::uint8_t*>(value.data()), value.size()});
  const std::size_t nul = value.find('\0');
  // Refused rather than cut short. A text of exactly kMaxExifString bytes without a NUL is
  // complete and is returned whole.
  if (nul == std::string::npos && field.count > kMaxExifString) return std::nullopt;
  if (nul != std::string::npos) value.resize(nul);
  return value;
}

}  // namespace tw
