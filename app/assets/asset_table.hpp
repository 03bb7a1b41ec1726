#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// One embedded file: its path (beginning with "/") and its bytes as one brotli stream.
struct AssetEntry {
  std::string_view path;
  std::span<const unsigned char> stored;
};

// The script hashes a page adds to its policy beyond the global ones.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> script_hashes;
};

// The front end built into the program. A view over constant data: copying it is cheap, and
// the data outlives every copy.
class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> files,
             std::span<const std::string_view> global_script_hashes,
             std::span<const PageHashes> pages) noexcept
      : files_(files), global_script_hashes_(global_script_hashes), pages_(pages) {}

  // The served (decoded) bytes of the file at exactly `path`; nothing for an unknown path or
  // a stream that does not decode. Decodes afresh on every call.
  std::optional<std::string> get(std::string_view path) const;

  // Every entry, in table order.
  std::span<const AssetEntry> files() const noexcept { return files_; }

  // The global script hashes followed by the page's own (the global ones alone for a path
  // that is no page).
  std::vector<std::string> script_hashes(std::string_view path) const;

 private:
  std::span<const AssetEntry> files_;
  std::span<const std::string_view> global_script_hashes_;
  std::span<const PageHashes> pages_;
};

// The table of the pages built with this program (a generated source file).
AssetTable embedded_assets() noexcept;

}  // namespace tw
