#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/unique_fd.hpp"

namespace tw {

// The real path of the running program (links resolved), read at start-up: a later update
// replaces this file and a restart runs it again, wherever the program was started from.
std::filesystem::path own_program_path();

// Whether this user may replace `program`: it and its folder are writable, and it is no
// installed copy. A program the system's package manager installed is not, and is left to that
// manager, even for root, who may write anywhere: an installation marks itself with a file at
// `installed_mark(program)`.
bool can_replace_program(const std::filesystem::path& program);

// Whether `program` is an installed copy, marked by share/tidewell/installed beside its bin/: a
// package manager's to keep up to date.
bool installed_program(const std::filesystem::path& program);

// Where an installation of `program` keeps its mark: share/tidewell/installed beside the bin
// folder that holds the program.
std::filesystem::path installed_mark(const std::filesystem::path& program);

// The calls an install makes durable with; tests pass their own, which note each call and then
// make the system's, to see the order.
struct InstallCalls {
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;

  static InstallCalls system();
};

// The new program while it is written: a temporary file beside the program, removed unless
// installed. Writing past `max_bytes` fails.
class ProgramStaging {
 public:
  ProgramStaging(const std::filesystem::path& program, std::uint64_t max_bytes);
  ~ProgramStaging();
  ProgramStaging(const ProgramStaging&) = delete;
  ProgramStaging& operator=(const ProgramStaging&) = delete;

  void write(std::string_view bytes);
  int fd() const noexcept { return fd_.get(); }
  const std::filesystem::path& path() const noexcept { return path_; }
  std::uint64_t size() const noexcept { return written_; }

  // Makes the file executable (0755), flushes it to the disk, renames it over the program in
  // one step and flushes the folder, so that after a crash either the old or the new program
  // is there, whole.
  void install(const InstallCalls& calls = InstallCalls::system());

 private:
  std::filesystem::path program_;
  std::filesystem::path path_;
  UniqueFd fd_;
  std::uint64_t max_bytes_;
  std::uint64_t written_ = 0;
  bool installed_ = false;
};

}  // namespace tw
