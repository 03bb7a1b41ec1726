/*
 * Ties the lock to an open descriptor: UniqueFd owns it from the open onwards, so a throw closes
 * it, while success moves it into the returned EngineLock. The file stays on disk afterwards, so
 * its presence alone does not mean that an engine is running.
 */
#include "core/store/engine_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

EngineLock acquire_engine_lock(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) throw Error::from_code(ec);

  const auto lock_path = data_dir / kLockFileName;
  // No O_TRUNC: the open comes before the lock is held, and would wipe the pid of an engine
  // already running.
  UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd)
    throw Error::from_errno(errno).context("Failed to open lock file: " + path_to_text(lock_path));

  // flock, not fcntl: a second open in the same process must be refused too.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since building the messages below may change errno.
    const int err = errno;
    if (err == EWOULDBLOCK)
      throw Error("Engine is already running (lock held): " + path_to_text(lock_path));
    throw Error::from_errno(err).context("Failed to acquire engine lock");
  }

  const std::string pid = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] const ssize_t written = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
  return EngineLock(std::move(fd));
}

}  // namespace tw
