#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::test {

// One directory entry as it will be written. `value` holds the value's bytes in the block's byte
// order; values over four bytes go to the data area, and `count` is written as given, so an
// entry can lie about its size.
struct ExifEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;
  std::optional<std::uint32_t> offset;  // written in place of the data-area offset
};

// Builds EXIF blocks byte by byte: a TIFF header, a chain of image directories, and an optional
// EXIF sub-directory that the first directory points to.
class ExifBuilder {
 public:
  explicit ExifBuilder(bool big_endian = false) : big_endian_(big_endian) {}

  ExifBuilder& directory(std::vector<ExifEntry> entries) {
    chain_.push_back(std::move(entries));
    return *this;
  }
  ExifBuilder& exif_directory(std::vector<ExifEntry> entries) {
    exif_ = std::move(entries);
    return *this;
  }
  // The last directory links back to the first, so the chain never ends.
  ExifBuilder& loop() {
    loop_ = true;
    return *this;
  }

  // Typed entries, in this builder's byte order.
  ExifEntry ascii(std::uint16_t tag, std::string_view text, bool nul = true) const {
    ExifEntry e{tag, 2, 0, {text.begin(), text.end()}, {}};
    if (nul) e.value.push_back(0);
    e.count = static_cast<std::uint32_t>(e.value.size());
    return e;
  }
  ExifEntry shorts(std::uint16_t tag, std::vector<std::uint16_t> values) const {
    ExifEntry e{tag, 3, static_cast<std::uint32_t>(values.size()), {}, {}};
    for (auto v : values)
      put(e.value, v, 2);
    return e;
  }
  ExifEntry longs(std::uint16_t tag, std::vector<std::uint32_t> values) const {
    ExifEntry e{tag, 4, static_cast<std::uint32_t>(values.size()), {}, {}};
    for (auto v : values)
      put(e.value, v, 4);
    return e;
  }
  ExifEntry bytes(std::uint16_t tag, std::uint16_t type, std::vector<std::uint8_t> raw) const {
    return {tag, type, static_cast<std::uint32_t>(raw.size()), std::move(raw), {}};
  }
  ExifEntry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) const {
    ExifEntry e{tag, 5, 1, {}, {}};
    put(e.value, num, 4);
    put(e.value, den, 4);
    return e;
  }

  std::vector<std::uint8_t> build() const {
    // Layout: header, the chain's directories, the EXIF sub-directory, then the data area.
    std::vector<std::vector<ExifEntry>> dirs = chain_;
    if (exif_) {
      if (dirs.empty()) dirs.emplace_back();
      dirs[0].push_back(ExifEntry{0x8769, 4, 1, {0, 0, 0, 0}, {}});  // patched below
      dirs.push_back(*exif_);
    }
    std::vector<std::uint32_t> at;
    std::uint32_t pos = 8;
    for (const auto& d : dirs) {
      at.push_back(pos);
      pos += 2 + 12 * static_cast<std::uint32_t>(d.size()) + 4;
    }
    if (exif_) {
      auto& pointer = dirs[0].back().value;
      pointer.clear();
      put(pointer, at.back(), 4);
    }
    std::vector<std::uint8_t> out;
    out.push_back(big_endian_ ? 'M' : 'I');
    out.push_back(big_endian_ ? 'M' : 'I');
    put(out, 42, 2);
    put(out, dirs.empty() ? 0 : 8, 4);
    std::vector<std::uint8_t> data;
    const std::size_t chain_length = chain_.empty() && exif_ ? 1 : chain_.size();
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      put(out, dirs[i].size(), 2);
      for (const auto& e : dirs[i]) {
        put(out, e.tag, 2);
        put(out, e.type, 2);
        put(out, e.count, 4);
        if (e.value.size() <= 4 && !e.offset) {
          std::vector<std::uint8_t> inline_value = e.value;
          inline_value.resize(4, 0);
          out.insert(out.end(), inline_value.begin(), inline_value.end());
        } else {
          put(out, e.offset.value_or(pos + static_cast<std::uint32_t>(data.size())), 4);
          data.insert(data.end(), e.value.begin(), e.value.end());
        }
      }
      std::uint32_t next = 0;
      if (i + 1 < chain_length) next = at[i + 1];
      if (i + 1 == chain_length && loop_) next = at[0];
      put(out, next, 4);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }

 private:
  void put(std::vector<std::uint8_t>& out, std::uint64_t v, int size) const {
    for (int i = 0; i < size; ++i) {
      const int shift = big_endian_ ? 8 * (size - 1 - i) : 8 * i;
      out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }

  bool big_endian_;
  std::vector<std::vector<ExifEntry>> chain_;
  std::optional<std::vector<ExifEntry>> exif_;
  bool loop_ = false;
};

}  // namespace tw::test
