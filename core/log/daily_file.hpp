#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.hpp"

namespace tw {

// "app.log.2025-06-01" for the prefix "app.log" and that date.
std::string daily_file_name(std::string_view prefix, std::string_view date);

// Opens (creating it) a file for appending; an empty handle when that fails.
UniqueFd open_for_append(const std::filesystem::path& path);

// Appends to the file of a given date in one folder, keeping it open until the date changes.
class DailyFile {
 public:
  DailyFile(std::filesystem::path folder, std::string prefix)
      : folder_(std::move(folder)), prefix_(std::move(prefix)) {}

  // Opens the file of `date` unless it is the one already open and still in its folder; false
  // when it cannot be opened (the next call tries again).
  bool open(std::string_view date);

  // Appends to the file of `date`; false when it cannot be opened or written.
  bool append(std::string_view date, std::string_view bytes);

 private:
  bool unlinked() const;

  std::filesystem::path folder_;
  std::string prefix_;
  std::string date_;
  UniqueFd fd_;
};

}  // namespace tw
