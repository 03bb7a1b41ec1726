#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/file_name.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/no_replace.hpp"
#include "core/engine/attempt/placement.hpp"

namespace tw {

namespace {

namespace fs = std::filesystem;

// Walks the candidates for one name: the name itself (number 0), then the numbered names, then
// the fallback. Candidates are looked up relative to the open folder: a busy folder can hold
// thousands of numbered names, each looked at by every search.
class NameSearch {
 public:
  // Looks in `folder`, or in the folder held open as `dir_fd` when that is given.
  NameSearch(const fs::path& folder, std::string_view name, std::uint32_t last_number,
             std::uint64_t first_number = 0, std::optional<int> dir_fd = std::nullopt)
      : folder_(folder), name_(name), last_number_(last_number), number_(first_number) {
    const FileNameParts parts = split_file_name(name);
    stem_ = parts.stem;
    if (parts.extension) ext_part_ = "." + std::string(*parts.extension);
    if (dir_fd) {
      dir_fd_ = *dir_fd;
    } else if (!folder.empty()) {
      dir_ = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      dir_fd_ = dir_.get();  // a folder that cannot be opened holds nothing: all is free
    }
  }

  // The first free candidate from the current number on; the fallback, untested, once the
  // numbers run out.
  fs::path next_free() {
    for (; number_ <= last_number_; ++number_) {
      std::string candidate = at(number_);
      if (is_free(candidate)) return folder_ / fs::path(std::move(candidate));
    }
    return folder_ / fs::path(stem_ + "-overflow" + ext_part_);
  }

  bool at_fallback() const { return number_ > last_number_; }
  void skip() { ++number_; }
  std::uint64_t number() const { return number_; }

 private:
  std::string at(std::uint64_t number) const {
    if (number == 0) return std::string(name_);
    return stem_ + "-" + std::to_string(number) + ext_part_;
  }

  // Anything whose metadata cannot be read counts as free; claiming the name decides for good.
  bool is_free(const std::string& name) const {
    struct stat st {};
    return ::fstatat(dir_fd_, name.c_str(), &st, 0) != 0;
  }

  fs::path folder_;
  std::string_view name_;
  std::string stem_;
  std::string ext_part_;
  std::uint64_t last_number_;
  std::uint64_t number_;
  UniqueFd dir_;
  int dir_fd_ = AT_FDCWD;
};

std::string shown_with_nul(const fs::path& path) {
  std::string text;
  for (const char c : path_to_text(path)) {
    if (c == '\0')
      text += "\\0";
    else
      text += c;
  }
  return text;
}

fs::path claim_with(NameSearch& search, std::string_view name,
                    const std::function<Claim(const fs::path&)>& claim, NameSearchMemory* memory,
                    const fs::path& folder) {
  for (;;) {
    fs::path candidate = search.next_free();
    if (claim(candidate) == Claim::done) {
      if (memory) memory->claimed(folder, name, search.number());
      return candidate;
    }
    // Another writer took it between the look and the claim, or it is a link to nowhere.
    if (search.at_fallback())
      throw Error::from_errno(EEXIST).context("Every numbered name is taken: " +
                                              path_to_text(candidate));
    search.skip();
  }
}

}  // namespace

void refuse_nul(std::string_view what, const fs::path& path) {
  if (path.native().find('\0') != std::string::npos)
    throw Error(std::string(what) + " contains a NUL character: \"" + shown_with_nul(path) + "\"");
}

fs::path unique_destination(const fs::path& folder, std::string_view name,
                            std::uint32_t last_number) {
  refuse_nul("folder", folder);
  refuse_nul("file name", fs::path(std::string(name)));
  return NameSearch(folder, name, last_number).next_free();
}

std::uint64_t NameSearchMemory::start(const fs::path& folder, std::string_view name) const {
  const auto it = next_.find(std::pair(folder.native(), std::string(name)));
  return it == next_.end() ? 0 : it->second;
}

void NameSearchMemory::claimed(const fs::path& folder, std::string_view name,
                               std::uint64_t number) {
  next_.insert_or_assign(std::pair(folder.native(), std::string(name)), number + 1);
}

fs::path claim_free_name(const fs::path& folder, std::string_view name, std::uint32_t last_number,
                         const std::function<Claim(const fs::path&)>& claim,
                         NameSearchMemory* memory) {
  refuse_nul("folder", folder);
  refuse_nul("file name", fs::path(std::string(name)));
  NameSearch search(folder, name, last_number, memory ? memory->start(folder, name) : 0);
  return claim_with(search, name, claim, memory, folder);
}

fs::path claim_free_name_in(int dir_fd, const fs::path& folder, std::string_view name,
                            std::uint32_t last_number,
                            const std::function<Claim(const fs::path&)>& claim) {
  refuse_nul("folder", folder);
  refuse_nul("file name", fs::path(std::string(name)));
  NameSearch search(folder, name, last_number, 0, dir_fd);
  return claim_with(search, name, claim, nullptr, folder);
}

}  // namespace tw
