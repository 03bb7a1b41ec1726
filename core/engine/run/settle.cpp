#include "core/engine/run/settle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/file_job.hpp"

namespace tw {

namespace {

std::int64_t nanoseconds(const statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What lies at `path` itself, a link not followed, as the file system has it now: a share's
// client may answer a plain look from what it last heard, which can be a file half written.
std::optional<struct statx> look_now(const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
              STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME, &sx) != 0)
    return std::nullopt;
  return sx;
}

// The device number as `stat` gives it, so that a report's `FileId` compares.
FileId file_id_of(const struct statx& sx) {
  return FileId{static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
                sx.stx_ino};
}

FileState state_of(const struct statx& sx) {
  return FileState{.file = file_id_of(sx),
                   .size = sx.stx_size,
                   .mtime_ns = nanoseconds(sx.stx_mtime),
                   .ctime_ns = nanoseconds(sx.stx_ctime)};
}

}  // namespace

std::size_t settle_pending_files(PendingMap& pending, JobQueue& jobs, const MonoClock& clock,
                                 std::chrono::milliseconds window) {
  struct Settled {
    FileJob job;
    FileState state;
  };
  const MonoTime now = clock();
  std::vector<Settled> settled = pending.locked_with_taken([&](PendingMap::Entries& entries,
                                                               TakenFiles& taken) {
    std::vector<Settled> out;
    for (auto it = entries.begin(); it != entries.end();) {
      PendingEntry& entry = it->second;
      if (now < entry.last_seen || now - entry.last_seen < window) {
        ++it;
        continue;
      }
      const std::optional<struct statx> sx = look_now(it->first);
      // A file swapped for a link meanwhile is no input any more than one that has gone,
      // and another file in its place was not reported: its own report, if any, records it
      // anew.
      if (!sx || S_ISLNK(sx->stx_mode) || (entry.file && *entry.file != file_id_of(*sx))) {
        it = entries.erase(it);
        continue;
      }
      if (sx->stx_size != entry.size) {
        entry.size = sx->stx_size;
        entry.last_seen = now;
        ++it;
        continue;
      }
      const FileState state = state_of(*sx);
      // Reported again as it was when it was taken: a listing that saw it before it was
      // whole, and sees it whole only now, has nothing new to tell.
      if (taken.taken_as(it->first, state)) {
        it = entries.erase(it);
        continue;
      }
      out.push_back(Settled{
          FileJob{it->first, std::move(entry.task), std::move(entry.script), entry.file}, state});
      it = entries.erase(it);
    }
    // What was taken long ago is forgotten: by then every listing has seen the file as
    // it was taken.
    taken.forget_before(now - kTakenMemory);
    return out;
  });
  std::vector<std::pair<std::filesystem::path, FileState>> sent;
  for (Settled& one : settled) {
    std::filesystem::path path = one.job.path;
    if (jobs.push(std::move(one.job))) sent.emplace_back(std::move(path), one.state);
  }
  if (!sent.empty()) {
    pending.locked_with_taken([&](PendingMap::Entries&, TakenFiles& taken) {
      for (const auto& [path, state] : sent)
        taken.remember(path, state, now);
    });
  }
  return sent.size();
}

}  // namespace tw
