#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace tw {

// Fixed-width integers at a known offset. The caller has checked the bounds.
inline std::uint16_t load_u16le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t load_u32le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint16_t load_u16be(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t load_u32be(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

// A cursor over untrusted bytes: every read is checked against the end, and running past it
// throws Error("unexpected end of data") instead of reading beyond the buffer.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const noexcept { return pos_; }
  std::size_t size() const noexcept { return data_.size(); }
  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  bool at_end() const noexcept { return pos_ == data_.size(); }

  // Moves to an absolute offset; the end itself is allowed.
  void seek(std::uint64_t offset) {
    if (offset > data_.size()) throw end_of_data();
    pos_ = static_cast<std::size_t>(offset);
  }
  void skip(std::uint64_t count) {
    if (count > remaining()) throw end_of_data();
    pos_ += static_cast<std::size_t>(count);
  }

  // The next `count` bytes, consumed.
  std::span<const std::uint8_t> bytes(std::uint64_t count) {
    if (count > remaining()) throw end_of_data();
    auto out = data_.subspan(pos_, static_cast<std::size_t>(count));
    pos_ += out.size();
    return out;
  }

  std::uint8_t u8() { return bytes(1)[0]; }
  std::uint16_t u16le() { return load_u16le(bytes(2).data()); }
  std::uint32_t u32le() { return load_u32le(bytes(4).data()); }
  std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }
  std::uint16_t u16be() { return load_u16be(bytes(2).data()); }
  std::uint32_t u32be() { return load_u32be(bytes(4).data()); }

  // The next byte without consuming it.
  std::uint8_t peek() const {
    if (at_end()) throw end_of_data();
    return data_[pos_];
  }

 private:
  static Error end_of_data() { return Error("unexpected end of data"); }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace tw
