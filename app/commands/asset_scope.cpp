/*
 * Decides which files on disk may be served, from a list of allowed folders and a list of denied
 * ones that wins over it. Folders enter the allowed list in canonical form, and both allows() and
 * open() reduce a file to its real path before covers() compares it with the two lists. The mutex
 * guards the allowed list, so a folder may be added while other threads ask.
 */
#include "app/commands/asset_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

namespace tw {

namespace fs = std::filesystem;

namespace {

// Component-wise: "/a/bc" is not below "/a/b".
bool is_within(const fs::path& path, const fs::path& folder) {
  // Walks both paths in step; if path runs out first, it lies above the folder. A path equal to
  // the folder counts as within: "/a/b" and "/a/b/c" are within "/a/b", "/a" is not.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return result;
}

// The denied folders as they resolve now: the data directory may be created, or replaced by
// a link, after the scope was built.
std::optional<fs::path> resolve_denied(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical also accepts a path whose last parts do not exist yet, where canonical would
  // fail.
  fs::path result = fs::weakly_canonical(path, ec);
  if (ec || result.empty()) return std::nullopt;
  return result;
}

std::optional<fs::path> path_of_fd(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without an error, so a full buffer may hold just part of the path
  // and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

}  // namespace

AssetScope::AssetScope(std::vector<fs::path> denied) : denied_(std::move(denied)) {}

bool AssetScope::allow_directory(const fs::path& folder) {
  if (!folder.is_absolute()) return false;
  const auto canonical = canonical_of(folder);
  if (!canonical || canonical->empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(*canonical, ec)) return false;
  if (*canonical == canonical->root_path()) return false;
  std::lock_guard lock(mutex_);
  for (const fs::path& denied : denied_) {
    const auto resolved = resolve_denied(denied);
    if (resolved && is_within(*canonical, *resolved)) return false;
  }
  if (std::find(allowed_.begin(), allowed_.end(), *canonical) == allowed_.end())
    allowed_.push_back(*canonical);
  return true;
}

bool AssetScope::covers(const fs::path& canonical) const {
  std::lock_guard lock(mutex_);
  for (const fs::path& denied : denied_) {
    const auto resolved = resolve_denied(denied);
    // A denied folder that cannot be resolved refuses the file, since nothing then shows that the
    // file lies outside it.
    if (!resolved || is_within(canonical, *resolved)) return false;
  }
  return std::any_of(allowed_.begin(), allowed_.end(),
                     [&](const fs::path& folder) { return is_within(canonical, folder); });
}

bool AssetScope::allows(const fs::path& file) const {
  if (!file.is_absolute()) return false;
  const auto canonical = canonical_of(file);
  if (!canonical) return false;
  std::error_code ec;
  if (!fs::is_regular_file(*canonical, ec)) return false;
  return covers(*canonical);
}

std::optional<UniqueFd> AssetScope::open(const fs::path& file) const {
  if (!file.is_absolute()) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat below then
  // turns down anything but a regular file.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto opened = path_of_fd(fd.get());
  if (!opened || !covers(*opened)) return std::nullopt;
  return fd;
}

std::vector<fs::path> AssetScope::folders() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

}  // namespace tw
