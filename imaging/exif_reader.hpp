#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/input_file.hpp"

namespace tw {

// Random access to the bytes of one EXIF block (a TIFF structure), wherever they are kept.
class ExifSource {
 public:
  virtual ~ExifSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly out.size() bytes at `offset`; the caller has checked the range.
  virtual void read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

std::unique_ptr<ExifSource> memory_exif_source(std::vector<std::uint8_t> bytes);
// The `length` bytes of `file` starting at `offset`, which must lie inside the file. Values are
// read from the file when asked for, so a large TIFF is never loaded.
std::unique_ptr<ExifSource> file_exif_source(InputFile file, std::uint64_t offset,
                                             std::uint64_t length);

enum class ExifType : std::uint16_t {
  Byte = 1,
  Ascii = 2,
  Short = 3,
  Long = 4,
  Rational = 5,
  SByte = 6,
  Undefined = 7,
  SShort = 8,
  SLong = 9,
  SRational = 10,
  Float = 11,
  Double = 12,
};

// The directories whose fields can be looked up: the primary image's (the first directory) and
// the EXIF sub-directory it points to.
enum class ExifDirectory { Primary, Exif };

struct ExifField {
  ExifDirectory directory;
  std::uint16_t tag;
  std::uint16_t type;  // an ExifType value, or an unknown one
  std::uint32_t count;
  std::uint64_t value_offset;  // in the block; for known types the whole value lies inside it
};

inline constexpr int kMaxExifDirectories = 8;
// ASCII values longer than this without a NUL are not read.
inline constexpr std::size_t kMaxExifString = 1 << 20;

// The parsed structure of an EXIF block. Parsing follows the chain of image directories (at most
// kMaxExifDirectories; a longer or looping chain makes the block unreadable) and the EXIF
// sub-directory of the first one. Every offset and count is checked against the block, so a
// damaged block throws Error instead of being half read.
class ExifBlock {
 public:
  static ExifBlock parse(std::unique_ptr<ExifSource> source);
  static ExifBlock parse(std::span<const std::uint8_t> bytes);

  // Fields in every directory read, the thumbnail's included.
  std::size_t field_count() const { return field_count_; }
  // The first field with `tag` in `directory`.
  const ExifField* find(ExifDirectory directory, std::uint16_t tag) const;

  // The first number of a BYTE, SHORT or LONG value; nothing for other types or no values.
  std::optional<std::uint32_t> first_number(const ExifField& field) const;
  // The bytes of an ASCII value up to its first NUL; nothing for other types, an empty value, or
  // one longer than kMaxExifString without a NUL.
  std::optional<std::string> first_string(const ExifField& field) const;

 private:
  explicit ExifBlock(std::unique_ptr<ExifSource> source) : source_(std::move(source)) {}
  std::optional<std::uint64_t> read_directory(std::uint64_t offset,
                                              std::optional<ExifDirectory> kept, bool chained);
  std::uint16_t u16(const std::uint8_t* p) const;
  std::uint32_t u32(const std::uint8_t* p) const;

  std::unique_ptr<ExifSource> source_;
  bool big_endian_ = false;
  std::vector<ExifField> fields_;
  std::size_t field_count_ = 0;
};

}  // namespace tw
