#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace tw {

// A regular file opened for reading at explicit offsets, so header readers can pick out the
// few bytes they need without loading the file.
class InputFile {
 public:
  // Fails at once, without blocking, when `path` is not a regular file; the cause is the
  // operating-system error. A picture is never read through a link: a link as the last
  // component fails with ELOOP.
  static InputFile open(const std::filesystem::path& path);
  // The file behind a descriptor the caller opened, which must be a regular file; fails like
  // open() otherwise.
  static InputFile from_descriptor(UniqueFd fd);

  std::uint64_t size() const noexcept { return size_; }
  int fd() const noexcept { return fd_.get(); }

  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Reads exactly out.size() bytes or throws Error("unexpected end of file").
  void read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The whole file.
  std::string read_all() const;
  // Everything from `offset` to the end of the file; nothing when `offset` lies past it.
  std::vector<std::uint8_t> read_from(std::uint64_t offset) const;

 private:
  InputFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  UniqueFd fd_;
  std::uint64_t size_;
};

}  // namespace tw
