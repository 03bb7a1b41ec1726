/*
 * Keeps a fallback master key in a private file, and beside it a list of keyring key ids. Reading
 * the key never creates anything; master_key_from_file() reads first and makes a key when no file
 * is there, settling races between processes through link(). The id list is a convenience record,
 * so trouble with it yields an empty list or a log line rather than an exception.
 */
#include "app/ai/master_key_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "core/log/log.hpp"

namespace tw {

namespace fs = std::filesystem;

// A relative XDG_CONFIG_HOME such as "conf" is passed over and HOME is tried next.
std::optional<fs::path> master_key_dir(const EnvLookup& env) {
  if (const auto config = env("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
    return fs::path(*config) / "tidewell";
  if (const auto home = env("HOME"); home && !home->empty())
    return fs::path(*home) / ".config" / "tidewell";
  return std::nullopt;
}

namespace {

// Three states matter: no file, a file without a usable key, and a file with one. The middle state
// must not lead to a new key being made.
struct KeyFile {
  bool present = false;
  std::optional<MasterKey> key;
};

// A key's text is a few dozen characters; a larger file holds no key of ours.
constexpr std::uint64_t kMaxKeyFileBytes = 4096;

KeyFile read_key_file(const fs::path& file) {
  std::string text;
  try {
    text = read_file(file, FinalLink::follow, kMaxKeyFileBytes);
  } catch (const Error& e) {
    // Only a missing file counts as absent. One that is unreadable or over the size limit is
    // reported as present without a key, so master_key_from_file() throws instead of making
    // another.
    return KeyFile{e.code() != std::errc::no_such_file_or_directory, std::nullopt};
  }
  KeyFile found{true, MasterKey::from_text(trim_white_space(text))};
  sodium_memzero(text.data(), text.size());
  return found;
}

Error no_key_in(const fs::path& file) {
  return Error("Failed to read the master key: " + path_to_text(file) + " holds no key");
}

}  // namespace

std::optional<MasterKey> read_master_key_file(const fs::path& dir) {
  return read_key_file(dir / kMasterKeyFileName).key;
}

namespace {

void create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error::from_code(ec).context("Failed to create " + path_to_text(dir));
  ::chmod(dir.c_str(), 0700);
}

}  // namespace

MasterKey master_key_from_file(const fs::path& dir) {
  const fs::path file = dir / kMasterKeyFileName;
  if (KeyFile found = read_key_file(file); found.present) {
    if (!found.key) throw no_key_in(file);
    return *found.key;
  }
  create_private_dirs(dir);

  // Written under a private name, then linked into place: link() fails when the file exists,
  // so the first complete key wins and nobody reads a half-written one.
  MasterKey key = MasterKey::random();
  // The temporary file sits in the same folder because link() cannot cross file systems. The
  // process id and random number keep concurrent writers apart, and O_EXCL refuses a name already
  // taken.
  const fs::path temp =
      dir / (std::string(kMasterKeyFileName) + ".new-" + std::to_string(::getpid()) + "-" +
             std::to_string(randombytes_random()));
  {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) throw Error::from_errno(errno).context("Failed to create " + path_to_text(temp));
    std::string text = key.to_text() + "\n";
    try {
      write_all(fd.get(), text);
      // The bytes are flushed before the final name exists, so that name is not given to a key
      // still waiting to be written out.
      if (::fsync(fd.get()) != 0) throw Error::from_errno(errno);
    } catch (const Error& e) {
      sodium_memzero(text.data(), text.size());
      ::unlink(temp.c_str());
      throw e.context("Failed to write " + path_to_text(temp));
    }
    sodium_memzero(text.data(), text.size());
  }
  const int linked = ::link(temp.c_str(), file.c_str());
  // Saved at once, because unlink() may overwrite errno.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return key;
  // Another process linked its key first. The one made here is dropped and theirs returned, so
  // both seal under the same key.
  if (link_errno == EEXIST) {
    if (auto theirs = read_master_key_file(dir)) return *theirs;
    throw no_key_in(file);
  }
  throw Error::from_errno(link_errno).context("Failed to create " + path_to_text(file));
}

std::vector<std::string> known_keyring_key_ids(const fs::path& dir) {
  std::vector<std::string> ids;
  std::string text;
  try {
    text = read_file(dir / kKeyringKeysFileName, FinalLink::follow, 4096);
  } catch (const Error&) {
    return ids;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // Lines that are not exactly 16 lowercase hex digits, the form MasterKey::id() produces, are
    // skipped.
    if (line.size() == 16 && line.find_first_not_of("0123456789abcdef") == std::string_view::npos)
      ids.emplace_back(line);
    start = end + 1;
  }
  return ids;
}

void remember_keyring_key_id(const fs::path& dir, const std::string& id) {
  std::vector<std::string> ids = known_keyring_key_ids(dir);
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  ids.push_back(id);
  // Ids are appended, so the oldest stand first: with 33 in the list, the first one goes.
  if (ids.size() > kMostKeyringKeys)
    ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(kMostKeyringKeys));
  std::string text;
  for (const auto& each : ids)
    text += each + "\n";
  try {
    create_private_dirs(dir);
    write_file_atomic(dir / kKeyringKeysFileName, text);
  } catch (const Error& e) {
    log_event("app::ai", LogLevel::Warn,
              "Failed to note the keyring's master key in " +
                  path_to_text(dir / kKeyringKeysFileName) + ": " + e.full());
  }
}

}  // namespace tw
