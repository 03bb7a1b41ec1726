/*
 * Opens regular files and reads them by offset with pread, which leaves the descriptor's own
 * position alone. Both ways of opening meet in from_descriptor, where the file type is checked and
 * the size is taken once. The other reading methods build on read_at, which handles interruptions
 * and partial reads.
 */
#include "imaging/input_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/file_io.hpp"

namespace tw {

InputFile InputFile::open(const std::filesystem::path& path) {
  return from_descriptor(open_regular_file(path, FinalLink::refuse));
}

InputFile InputFile::from_descriptor(UniqueFd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error::from_errno(errno);
  if (S_ISDIR(st.st_mode)) throw Error::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error::from_errno(EINVAL);
  return InputFile(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

std::size_t InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may deliver less than asked, so each round requests the rest, further along.
    const ssize_t n =
        ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void InputFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (read_at(offset, out) != out.size()) throw Error("unexpected end of file");
}

std::string InputFile::read_all() const {
  std::string out(size_, '\0');
  const std::size_t n = read_at(0, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  // The file may have shrunk since its size was taken; the unread tail is cut off.
  out.resize(n);
  return out;
}

std::vector<std::uint8_t> InputFile::read_from(std::uint64_t offset) const {
  // Also keeps the subtraction below from wrapping.
  if (offset >= size_) return {};
  std::vector<std::uint8_t> out(size_ - offset);
  out.resize(read_at(offset, out));
  return out;
}

}  // namespace tw
