#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "imaging/input_file.hpp"

namespace tw {

// Reads forward through a file a few KiB at a time, for headers that are parsed byte by byte
// (marker walks, text headers) and whose length is not known in advance.
class ByteStream {
 public:
  ByteStream(const InputFile& file, std::uint64_t offset) : file_(file), pos_(offset) {}

  // The next byte, or nothing at the end of the file.
  std::optional<std::uint8_t> next() {
    if (pos_ < start_ || pos_ - start_ >= filled_) {
      start_ = pos_;
      filled_ = file_.read_at(pos_, buffer_);
      if (filled_ == 0) return std::nullopt;
    }
    return buffer_[pos_++ - start_];
  }
  std::uint64_t position() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }

 private:
  const InputFile& file_;
  std::uint8_t buffer_[4096];
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t pos_;
};

// The byte, or Error("unexpected end of file") when there is none.
std::uint8_t need(std::optional<std::uint8_t> byte);

// The bytes up to the next line feed, which is consumed but not returned, for text headers.
// Throws Error("header line too long") past 4096 bytes, so a file without line feeds is not
// read whole.
std::string read_header_line(ByteStream& in);

}  // namespace tw
