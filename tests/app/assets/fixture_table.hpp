/*
 * Builds asset tables in memory for tests: text goes in, is compressed and stored, and table()
 * hands the collected entries to an AssetTable. Files, hashes and pages can be given at
 * construction, and add_raw() appends further entries before table() is called. The lists refer to
 * text kept in the fixture, so it has to outlive what is read through them.
 */
#pragma once

#include <brotli/encode.h>
#include <stdint.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assets/asset_table.hpp"

namespace tw::test {

// size goes in as the capacity of the buffer and comes back as the length of the stream, to which
// the buffer is then cut.
inline std::vector<unsigned char> brotli(const std::string& bytes, int quality = 11) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A small asset table over files given as text, compressed here; it owns its data.
class FixtureTable {
 public:
  FixtureTable(std::vector<std::pair<std::string, std::string>> files,
               std::vector<std::string> hashes, std::vector<std::string> pages) {
    for (auto& [path, content] : files)
      add_raw(std::move(path), brotli(content));
    for (auto& h : hashes)
      hashes_.push_back(store(std::move(h)));
    for (auto& p : pages)
      pages_.push_back({store(std::move(p)), {}});
  }
  // An entry whose stored bytes are given as they are (broken streams).
  void add_raw(std::string path, std::vector<unsigned char> stored) {
    // Stored first, so that the entry is built from the element that stays in blobs_.
    blobs_.push_back(std::move(stored));
    entries_.push_back({store(std::move(path)), blobs_.back()});
  }
  AssetTable table() const { return AssetTable(entries_, hashes_, pages_); }

 private:
  std::string_view store(std::string text) { return texts_.emplace_back(std::move(text)); }

  // A deque does not move its elements when it grows at the end. In a vector, short strings would
  // move with their characters and leave the views from store() dangling.
  std::deque<std::string> texts_;
  std::deque<std::vector<unsigned char>> blobs_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string_view> hashes_;
  std::vector<PageHashes> pages_;
};

}  // namespace tw::test
