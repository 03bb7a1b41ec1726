#include "core/engine/attempt/placement.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/no_replace.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

void copy_contents(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    if (n == 0) return;
    write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// A copy standing in for a move keeps what a move would have kept: the permissions and the
// modification time, which scripts read as the date of a picture without EXIF.
fs::path copy_into(int dir_fd, const fs::path& dir, const std::string& name, const fs::path& file,
                   std::uint32_t last_number) {
  const UniqueFd source = open_regular_file(file, FinalLink::refuse);
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) throw Error::from_errno(errno);
  TempSibling temp(dir_fd, dir, name);
  copy_contents(source.get(), temp.fd());
  ::fchmod(temp.fd(), st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(temp.fd(), times);
  fs::path dest =
      claim_free_name_in(dir_fd, dir, name, last_number, [&](const fs::path& candidate) {
        return rename_no_replace_at(temp.dir_fd(), temp.at_name(), dir_fd, candidate.filename());
      });
  temp.keep();
  return dest;
}

// The reserved folder `name` of `base`, made when missing and opened without following a link,
// nor one in `base`'s own place: anyone who can write into a shared watch folder, or beside it,
// could otherwise point it at any folder of the user's and have files of their naming and
// content placed there.
UniqueFd open_reserved_folder(const fs::path& base, std::string_view name, const fs::path& dir) {
  const auto failed = [&](Error cause) {
    return cause.context("Failed to create reserved directory: " + path_to_text(dir));
  };
  const UniqueFd base_fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!base_fd) {
    const int error = errno;
    struct stat st {};
    if (::lstat(base.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      throw failed(Error(path_to_text(base) + " is a symbolic link, which is never followed"));
    throw failed(Error::from_errno(error));
  }
  const std::string name_text(name);
  for (bool made = false;;) {
    UniqueFd fd(
        ::openat(base_fd.get(), name_text.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    if (errno == ENOENT && !made) {
      if (::mkdirat(base_fd.get(), name_text.c_str(), 0777) != 0 && errno != EEXIST)
        throw failed(Error::from_errno(errno));
      made = true;
      continue;
    }
    if (errno != ENOTDIR && errno != ELOOP) throw failed(Error::from_errno(errno));
    struct stat st {};
    const bool link = ::fstatat(base_fd.get(), name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(st.st_mode);
    throw failed(Error(link ? "it is a symbolic link, which is never followed"
                            : "it is there but not a folder"));
  }
}

}  // namespace

void write_atomic(const fs::path& target, std::string_view bytes) {
  if (!target.has_filename()) throw Error("target has no file name");
  refuse_nul("path", target);
  TempSibling temp(target.parent_path(), target.filename().native());
  write_all(temp.fd(), bytes);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) throw Error::from_errno(errno);
  temp.keep();
}

fs::path write_new_file(const fs::path& folder, std::string_view name, std::string_view bytes,
                        std::uint32_t last_number, NameSearchMemory* memory) {
  refuse_nul("folder", folder);
  refuse_nul("file name", fs::path(std::string(name)));
  TempSibling temp(folder, name);
  write_all(temp.fd(), bytes);
  fs::path dest = claim_free_name(
      folder, name, last_number,
      [&](const fs::path& candidate) { return rename_no_replace(temp.path(), candidate); }, memory);
  temp.keep();
  return dest;
}

fs::path move_into_reserved(const fs::path& base, std::string_view reserved_name,
                            const fs::path& file, std::uint32_t last_number) {
  refuse_nul("folder", base);
  refuse_nul("folder", fs::path(std::string(reserved_name)));
  refuse_nul("path", file);
  const fs::path dir = base / fs::path(std::string(reserved_name));
  const UniqueFd reserved = open_reserved_folder(base, reserved_name, dir);

  // The name keeps its bytes, valid UTF-8 or not, so the archived file is findable by it.
  const std::string name = file.has_filename() ? file.filename().native() : "unnamed";
  try {
    return claim_free_name_in(
        reserved.get(), dir, name, last_number, [&](const fs::path& candidate) {
          return rename_no_replace_at(AT_FDCWD, file, reserved.get(), candidate.filename());
        });
  } catch (const Error&) {
    // Most often another file system; whatever the cause, copying may still succeed.
  }
  const fs::path dest = with_context("Failed to copy into " + path_to_text(dir), [&] {
    return copy_into(reserved.get(), dir, name, file, last_number);
  });
  if (::unlink(file.c_str()) != 0)
    throw Error::from_errno(errno).context("Failed to remove copied source file: " +
                                           path_to_text(file));
  return dest;
}

}  // namespace tw
