#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"

namespace tw {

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
  std::uint16_t u16le() { return load_le16(bytes(2).data()); }
  std::uint32_t u32le() { return load_le32(bytes(4).data()); }
  std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }
  std::uint16_t u16be() { return load_be16(bytes(2).data()); }
  std::uint32_t u32be() { return load_be32(bytes(4).data()); }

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
