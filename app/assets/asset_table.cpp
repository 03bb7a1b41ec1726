/*
 * Finds embedded files and page hashes by scanning the tables for an exact path match, so a key
 * must carry the leading slash the entries have.
 */
#include "app/assets/asset_table.hpp"

#include <algorithm>

#include "app/assets/brotli_decode.hpp"

namespace tw {

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const auto it = std::find_if(files_.begin(), files_.end(),
                               [&](const AssetEntry& entry) { return entry.path == path; });
  if (it == files_.end()) return std::nullopt;
  // An empty optional from here means the stream did not decode, which the caller cannot tell from
  // an unknown path.
  return brotli_decode(it->stored);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view path) const {
  std::vector<std::string> hashes(global_script_hashes_.begin(), global_script_hashes_.end());
  const auto it = std::find_if(pages_.begin(), pages_.end(),
                               [&](const PageHashes& page) { return page.path == path; });
  if (it != pages_.end())
    hashes.insert(hashes.end(), it->script_hashes.begin(), it->script_hashes.end());
  return hashes;
}

}  // namespace tw
