#pragma once

// The primitives behind file placement: every new name is claimed by an operation that fails
// rather than replace a file, so two writers choosing the same free name both keep their file.

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.hpp"

namespace tw {

enum class Claim { done, taken };

// Renames `from` to `to` unless `to` exists. Other failures throw the operating-system error.
Claim rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The same with each path taken relative to a folder descriptor (or AT_FDCWD).
Claim rename_no_replace_at(int from_dir, const std::filesystem::path& from, int to_dir,
                           const std::filesystem::path& to);

// A new, empty file beside the name being written, unique to this writer, its name ending in
// ".kestrane-tmp". Removed when the owner goes away unless `keep` was called.
class TempSibling {
 public:
  TempSibling(const std::filesystem::path& folder, std::string_view name);
  // In the folder held open as `dir_fd` (a copy of the descriptor is kept), which `folder`
  // names in paths and messages.
  TempSibling(int dir_fd, const std::filesystem::path& folder, std::string_view name);
  TempSibling(const TempSibling&) = delete;
  TempSibling& operator=(const TempSibling&) = delete;
  ~TempSibling();

  int fd() const noexcept { return fd_.get(); }
  const std::filesystem::path& path() const noexcept { return path_; }
  // Where the file is for calls taking a folder descriptor: `at_name()` relative to `dir_fd()`.
  int dir_fd() const noexcept { return dir_ ? dir_.get() : AT_FDCWD; }
  const std::filesystem::path& at_name() const noexcept { return dir_ ? name_ : path_; }
  // The file has been renamed away; nothing is left to remove.
  void keep() noexcept { kept_ = true; }

 private:
  void create(const std::filesystem::path& folder, std::string_view name);

  UniqueFd dir_;
  std::filesystem::path path_;
  std::filesystem::path name_;
  UniqueFd fd_;
  bool kept_ = false;
};

// Where the free-name searches of one writer got to, per folder and name, so that a writer
// placing many files under one name looks at each taken number once in all rather than once
// per file. A later search starts after the number claimed last, even when a lower one has
// come free since; it never replaces anything, since claiming decides. Not shared between
// threads.
class NameSearchMemory {
 public:
  // The number a search of `name` in `folder` starts from (0: the name itself).
  std::uint64_t start(const std::filesystem::path& folder, std::string_view name) const;
  void claimed(const std::filesystem::path& folder, std::string_view name, std::uint64_t number);

 private:
  std::map<std::pair<std::string, std::string>, std::uint64_t, std::less<>> next_;
};

// Tries `claim` on `name` in `folder`, then on each numbered name found free, until one is
// claimed; returns that path. When even the "-overflow" name is taken, throws. With `memory`,
// starts where the last search of the same name in the same folder stopped.
std::filesystem::path claim_free_name(
    const std::filesystem::path& folder, std::string_view name, std::uint32_t last_number,
    const std::function<Claim(const std::filesystem::path&)>& claim,
    NameSearchMemory* memory = nullptr);
// The same in the folder held open as `dir_fd`, whatever its path leads to meanwhile; `folder`
// names it in the paths handed to `claim` and returned.
std::filesystem::path claim_free_name_in(
    int dir_fd, const std::filesystem::path& folder, std::string_view name,
    std::uint32_t last_number, const std::function<Claim(const std::filesystem::path&)>& claim);

// Throws when `path` holds a NUL character, which would cut it short at the system call.
void refuse_nul(std::string_view what, const std::filesystem::path& path);

}  // namespace tw
