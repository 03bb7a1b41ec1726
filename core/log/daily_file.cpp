#include "core/log/daily_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/error.hpp"
#include "base/file_io.hpp"

namespace tw {

std::string daily_file_name(std::string_view prefix, std::string_view date) {
  std::string name(prefix);
  name += '.';
  name += date;
  return name;
}

UniqueFd open_for_append(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
}

bool DailyFile::open(std::string_view date) {
  if (fd_ && date == date_ && !unlinked()) return true;
  fd_ = open_for_append(folder_ / daily_file_name(prefix_, date));
  date_ = fd_ ? std::string(date) : std::string();
  return static_cast<bool>(fd_);
}

bool DailyFile::unlinked() const {
  // Someone deleted the file, or its whole folder, while it was open; writing on would send
  // every later line into a file nobody can read.
  struct stat st {};
  return ::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0;
}

bool DailyFile::append(std::string_view date, std::string_view bytes) {
  if (!open(date)) return false;
  try {
    write_all(fd_.get(), bytes);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace tw
