// The walk over an OpenEXR file's headers that runs before OpenEXR's own readers. Its C core
// steps over each attribute by the size the file states; its C++ reader, which reads the pixels
// here, reads a value by its type and ignores that size. A file on which the two disagree shows
// the C++ reader headers the C core never checked, so every attribute of a type the C++ reader
// knows must hold exactly what its size says. For the same reason no header may name an
// attribute twice: the C core keeps the first value and the C++ reader the last.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "imaging/formats/byte_stream.hpp"
#include "imaging/formats/openexr_header.hpp"

namespace tw {

namespace {

// The bytes a value of each fixed-size type holds, whatever its size field says.
std::optional<std::uint32_t> fixed_size(std::string_view type) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 24> kTypes = {{
      {"box2f", 16},
      {"box2i", 16},
      {"chromaticities", 32},
      {"compression", 1},
      {"deepImageState", 1},
      {"double", 8},
      {"envmap", 1},
      {"float", 4},
      {"int", 4},
      {"keycode", 28},
      {"lineOrder", 1},
      {"m33d", 72},
      {"m33f", 36},
      {"m44d", 128},
      {"m44f", 64},
      {"rational", 8},
      {"tiledesc", 9},
      {"timecode", 8},
      {"v2d", 16},
      {"v2f", 8},
      {"v2i", 8},
      {"v3d", 24},
      {"v3f", 12},
      {"v3i", 12},
  }};
  for (const auto& [name, size] : kTypes)
    if (name == type) return size;
  return std::nullopt;
}

[[noreturn]] void mismatch() {
  throw Error("OpenEXR attribute value does not match its size");
}

// Reads through any source of the file's bytes: `next()` gives the next byte or nothing at the
// end, `skip(n)` passes over n bytes, `left()` counts the bytes after the position.
template <class Source>
class HeaderWalk {
 public:
  explicit HeaderWalk(Source& in) : in_(in) {}

  // Walks every header; returns early, leaving the rest to OpenEXR, where the file ends or a
  // name runs on too long.
  void run() {
    std::uint8_t head[8];
    for (std::uint8_t& byte : head) {
      const std::optional<std::uint8_t> next = in_.next();
      if (!next) return;
      byte = *next;
    }
    constexpr std::uint8_t kMultipartFlag = 0x10;  // bit 12 of the version field
    const bool multipart = (head[5] & kMultipartFlag) != 0;
    // Each header is a list of attributes (name, NUL, type name, NUL, a 32-bit size and the
    // value) closed by an empty name; in a multipart file an empty header closes the list.
    std::size_t attributes = 0;
    for (std::size_t parts = 0;;) {
      std::string name, type;
      if (!text(name)) return;
      if (multipart && name.empty()) return;  // the end of the headers
      if (++parts > kMaxOpenExrParts)
        throw Error(fmt::format("OpenEXR file has more than {} parts", kMaxOpenExrParts));
      std::set<std::string> names;
      while (!name.empty()) {
        if (!names.insert(name).second) throw Error("OpenEXR header names an attribute twice");
        if (++attributes > kMaxOpenExrAttributes)
          throw Error(
              fmt::format("OpenEXR file has more than {} attributes", kMaxOpenExrAttributes));
        if (!text(type)) return;
        const std::optional<std::uint32_t> size = u32();
        if (!size || *size > 0x7fffffff) return;
        // The C++ reader allocates a value before reading it.
        if (*size > in_.left()) throw Error("OpenEXR attribute runs past the end of the file");
        value(type, *size);
        if (!text(name)) return;
      }
      if (!multipart) return;
    }
  }

 private:
  // A NUL-terminated text of at most 255 bytes, as the C++ reader takes names.
  bool text(std::string& out) {
    out.clear();
    for (;;) {
      const std::optional<std::uint8_t> c = in_.next();
      if (!c || out.size() > 255) return false;
      if (*c == 0) return true;
      out.push_back(static_cast<char>(*c));
    }
  }

  std::optional<std::uint32_t> u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::optional<std::uint8_t> byte = in_.next();
      if (!byte) return std::nullopt;
      value |= std::uint32_t{*byte} << (8 * i);
    }
    return value;
  }

  // Consumes exactly `size` bytes, which the caller checked the file holds, and throws when the
  // C++ reader would take a different number for the type.
  void value(const std::string& type, std::uint32_t size) {
    if (const std::optional<std::uint32_t> fixed = fixed_size(type)) {
      if (size != *fixed) mismatch();
      in_.skip(size);
    } else if (type == "chlist") {
      // Channels until an empty name: name, NUL, type, linearity, three reserved bytes and
      // the two sampling steps.
      std::uint32_t used = 0;
      for (std::string channel;;) {
        if (!text(channel)) mismatch();
        used += static_cast<std::uint32_t>(channel.size()) + 1;
        if (used > size) mismatch();
        if (channel.empty()) break;
        if (size - used < 16) mismatch();
        in_.skip(16);
        used += 16;
      }
      if (used != size) mismatch();
    } else if (type == "preview") {
      // Width, height, then four bytes a pixel, which the reader allocates first.
      const std::optional<std::uint32_t> width = u32(), height = u32();
      if (size < 8 || !width || !height ||
          std::uint64_t{*width} * *height * 4 != std::uint64_t{size} - 8)
        mismatch();
      in_.skip(size - 8);
    } else if (type == "stringvector") {
      // Strings of a 32-bit length each, each allocated before it is read.
      for (std::uint32_t used = 0; used < size;) {
        if (size - used < 4) mismatch();
        const std::optional<std::uint32_t> length = u32();
        used += 4;
        if (!length || *length > size - used) mismatch();
        in_.skip(*length);
        used += *length;
      }
    } else if (type == "floatvector") {
      if (size % 4 != 0) mismatch();
      in_.skip(size);
    } else {
      in_.skip(size);  // strings and types the reader keeps as they are take the size given
    }
  }

  Source& in_;
};

class FileSource {
 public:
  explicit FileSource(const InputFile& file) : stream_(file, 0), size_(file.size()) {}
  std::optional<std::uint8_t> next() { return stream_.next(); }
  void skip(std::uint32_t n) { stream_.seek(stream_.position() + n); }
  std::uint64_t left() const { return stream_.position() < size_ ? size_ - stream_.position() : 0; }

 private:
  ByteStream stream_;
  std::uint64_t size_;
};

class HeaderBytes {
 public:
  explicit HeaderBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint8_t> next() {
    if (at_ >= bytes_.size()) return std::nullopt;
    return bytes_[at_++];
  }
  void skip(std::uint32_t n) { at_ += n; }
  std::uint64_t left() const { return at_ < bytes_.size() ? bytes_.size() - at_ : 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
};

}  // namespace

void check_openexr_headers(const InputFile& file) {
  FileSource source(file);
  HeaderWalk(source).run();
}

void check_openexr_headers(std::span<const std::uint8_t> bytes) {
  HeaderBytes source(bytes);
  HeaderWalk(source).run();
}

}  // namespace tw
