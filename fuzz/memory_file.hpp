#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/unique_fd.hpp"
#include "imaging/input_file.hpp"

namespace tw::fuzz {

// Fuzz input as an InputFile: the bytes go into an anonymous memory file, a regular file to the
// readers. Each open takes a descriptor of its own; reads are positional, so they share nothing.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size)
      : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (!fd_) std::abort();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd_.get(), data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  InputFile open() const {
    UniqueFd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) std::abort();
    return InputFile::from_descriptor(std::move(copy));
  }

 private:
  UniqueFd fd_;
};

}  // namespace tw::fuzz
