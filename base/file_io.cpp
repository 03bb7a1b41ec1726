#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace tw {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

UniqueFd open_regular_file(const std::filesystem::path& path, FinalLink final_link) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on regular files.
  const int no_follow = final_link == FinalLink::refuse ? O_NOFOLLOW : 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | no_follow));
  if (!fd) throw Error::from_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error::from_errno(errno);
  if (S_ISDIR(st.st_mode)) throw Error::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error::from_errno(EINVAL);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

namespace {

// Reserved at once for a file that says it is larger: the rest grows as it is read, so a size
// that lies (a sparse file, a file truncated meanwhile) costs no memory it does not fill.
constexpr std::uint64_t kLargestReservation = 64 * 1024 * 1024;

}  // namespace

std::string read_file(const std::filesystem::path& path, FinalLink final_link,
                      std::uint64_t max_bytes) {
  const UniqueFd fd = open_regular_file(path, final_link);
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) throw Error::from_errno(EFBIG);
    out.reserve(static_cast<std::size_t>(std::min(size, kLargestReservation)));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) throw Error::from_errno(EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  std::string text = read_file(path, FinalLink::follow, max_bytes);
  if (!is_valid_utf8(text)) throw Error("file is not valid UTF-8");
  return text;
}

UniqueFd open_for_writing(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) throw Error::from_errno(errno);
  return fd;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  const UniqueFd fd = open_for_writing(path);
  write_all(fd.get(), bytes);
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += std::string(kTempSuffix);
  return temp;
}

namespace {

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw Error::from_errno(errno);
}

}  // namespace

// A sibling left by a failure stays: its name keeps watchers away from it, and the next write of
// the same target truncates it.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = atomic_temp_path(path);
  write_file(temp, bytes);
  rename_over(temp, path);
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       std::string write_context, std::string rename_context) {
  const std::filesystem::path temp = atomic_temp_path(path);
  with_context(std::move(write_context), [&] { write_file(temp, bytes); });
  with_context(std::move(rename_context), [&] { rename_over(temp, path); });
}

}  // namespace tw
