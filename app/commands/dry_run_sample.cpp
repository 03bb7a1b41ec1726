/*
 * Picks the file a dry run works on and builds the record its script is given. The listing is
 * sorted before entries are tested, so the same folder contents give the same sample whatever
 * order they were listed in. A status or size that cannot be read raises nothing here: the entry
 * is passed over, or the size becomes 0.
 */
#include "app/commands/dry_run_sample.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file_io.hpp"
#include "base/file_name.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/placement.hpp"
#include "core/engine/run/run_once_files.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

bool is_candidate(const fs::path& path) {
  const std::string name = path_to_text(path.filename());
  if (name == kOriginalsDirName || name == kFailedDirName || name.ends_with(kTempSuffix))
    return false;
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

}  // namespace

std::optional<fs::path> dry_run_sample(const fs::path& watch) {
  std::vector<fs::path> entries = list_direct_entries(watch);
  // path's order compares component by component, each by its bytes taken as unsigned.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries)
    if (is_candidate(entry)) return entry;
  return std::nullopt;
}

FileInfo sample_file_info(const fs::path& path) {
  FileInfo file;
  file.path = path_to_text(path);
  file.name = path_to_text(path.filename());
  const FileNameParts parts = split_file_name(file.name);
  file.stem = std::string(parts.stem);
  file.ext = parts.extension ? to_lower(*parts.extension) : std::string();
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // On failure file_size returns the largest uintmax_t, so `ec` has to be tested before the value
  // is used.
  file.size = ec ? 0 : static_cast<std::uint64_t>(size);
  return file;
}

}  // namespace tw
