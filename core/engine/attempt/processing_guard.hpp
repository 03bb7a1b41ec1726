#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tw {

// Every file the engine writes, so that neither a watcher nor a later call of process_file
// takes it for a new file (an output inside the watch folder, an intermediate that lies around
// longer than the settling time). A file is recognised only at the place it was written (its
// folder, as a folder rather than a spelling, and its name) and only while it is the same file
// (device and inode) with the size and modification time it had when it was written: once a
// user changes it, or moves it elsewhere (into another task's watch folder, say), it is an
// ordinary file again.
//
// Metadata is read outside the lock, so a check may hold a look that is older than an entry:
// a worker deletes an intermediate and its next file gets the freed inode while a watcher is
// between looking at the old name and taking the lock. A look therefore only ever removes the
// entry of the place it looked at, and only one recorded before the look was taken.
class OwnWrites {
 public:
  OwnWrites() = default;
  OwnWrites(const OwnWrites&) = delete;
  OwnWrites& operator=(const OwnWrites&) = delete;

  // Records the file now at `path` (not following a final link). A path that cannot be read is
  // not recorded.
  void record(const std::filesystem::path& path);

  // Whether the file at `path` is one the engine wrote there and nobody has changed since.
  bool is_own_write(const std::filesystem::path& path) const;

  // How many files are recorded (entries of files changed or gone are dropped over time).
  std::size_t size() const;

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const Key&) const = default;
  };
  // A folder by its device and inode, and a name in it.
  struct Place {
    dev_t dir_dev;
    ino_t dir_ino;
    std::string name;
    bool operator==(const Place&) const = default;
  };
  struct Entry {
    std::filesystem::path path;  // lexically normal
    Place place;
    std::uint64_t size;
    timespec mtime;
    std::uint64_t serial;  // when it was recorded, in the order of recordings
  };

  static std::optional<Place> place_of(const std::filesystem::path& path);
  void drop_stale_locked();

  mutable std::mutex mutex_;
  // Usually one entry per inode; more while a reused inode's older entry waits to be dropped.
  mutable std::multimap<Key, Entry> entries_;
  std::atomic<std::uint64_t> recorded_{0};  // serial of the latest entry
  std::size_t sweep_at_ = 1024;
};

// The paths being processed at this moment, so that two attempts never work on one file at
// once (two workers, or a worker and a run-once pass).
class InFlightPaths {
 public:
  // Holds one path; releases it when it goes away.
  class Claim {
   public:
    Claim(Claim&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    ~Claim();

   private:
    friend class InFlightPaths;
    Claim(InFlightPaths* owner, std::filesystem::path key) : owner_(owner), key_(std::move(key)) {}
    InFlightPaths* owner_;
    std::filesystem::path key_;
  };

  InFlightPaths() = default;
  InFlightPaths(const InFlightPaths&) = delete;
  InFlightPaths& operator=(const InFlightPaths&) = delete;

  // Nothing when the path (compared after lexical normalisation) is already claimed.
  std::optional<Claim> try_claim(const std::filesystem::path& path);

  bool contains(const std::filesystem::path& path) const;

 private:
  void release(const std::filesystem::path& key) noexcept;

  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
};

struct ProcessingGuards {
  std::shared_ptr<OwnWrites> own_writes;
  std::shared_ptr<InFlightPaths> in_flight;
};

// The check a task watcher's handler takes (OwnWriteCheck), answering from `own_writes`.
std::function<bool(const std::filesystem::path&)> own_write_check(
    std::shared_ptr<const OwnWrites> own_writes);

// A fresh pair, for tests and for callers that must not share the process-wide one.
ProcessingGuards make_processing_guards();

// The one process-wide pair that the engine's workers, its watchers and run-once share.
ProcessingGuards& process_guards();

}  // namespace tw
