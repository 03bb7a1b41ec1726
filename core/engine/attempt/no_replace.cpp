#include "core/engine/attempt/no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/error.hpp"
#include "base/file_io.hpp"

namespace tw {

namespace fs = std::filesystem;

Claim rename_no_replace(const fs::path& from, const fs::path& to) {
  return rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to);
}

Claim rename_no_replace_at(int from_dir, const fs::path& from, int to_dir, const fs::path& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0)
    return Claim::done;
  if (errno == EEXIST) return Claim::taken;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw Error::from_errno(errno);
  // A file system without the no-replace rename: a hard link claims the name just as surely.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) {
    if (errno == EEXIST) return Claim::taken;
    throw Error::from_errno(errno);
  }
  ::unlinkat(from_dir, from.c_str(), 0);
  return Claim::done;
}

namespace {

// Long enough that two writers never pick the same name by chance; O_EXCL settles the rest.
std::string random_token() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  char text[2 * sizeof bytes + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i)
    std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

// Leaves room for the token and the suffix within the 255 bytes a file name may have.
constexpr std::size_t kMaxNamePrefix = 200;

}  // namespace

TempSibling::TempSibling(const fs::path& folder, std::string_view name) {
  create(folder, name);
}

TempSibling::TempSibling(int dir_fd, const fs::path& folder, std::string_view name)
    : dir_(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)) {
  if (!dir_) throw Error::from_errno(errno);
  create(folder, name);
}

void TempSibling::create(const fs::path& folder, std::string_view name) {
  const std::string prefix(name.substr(0, kMaxNamePrefix));
  for (;;) {
    fs::path temp_name = prefix + "." + random_token() + std::string(kTempSuffix);
    fs::path candidate = folder / temp_name;
    // O_EXCL: never a file that is there already, nor through a link.
    UniqueFd fd(::openat(dir_fd(), (dir_ ? temp_name : candidate).c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) {
      path_ = std::move(candidate);
      name_ = std::move(temp_name);
      fd_ = std::move(fd);
      return;
    }
    if (errno != EEXIST) throw Error::from_errno(errno);
  }
}

TempSibling::~TempSibling() {
  if (!kept_) ::unlinkat(dir_fd(), at_name().c_str(), 0);
}

}  // namespace tw
