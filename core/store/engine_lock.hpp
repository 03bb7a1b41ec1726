#pragma once

#include <filesystem>
#include <utility>

#include "base/unique_fd.hpp"

namespace tw {

// The exclusive lock on `engine.lock`: at most one engine per data directory, across
// processes and within one. The lock lasts exactly as long as this object.
class EngineLock {
 public:
  explicit EngineLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// Creates the data directory when missing, takes the lock without waiting and writes the
// process id at the start of the file (never truncating it).
EngineLock acquire_engine_lock(const std::filesystem::path& data_dir);

}  // namespace tw
