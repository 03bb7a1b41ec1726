#include "core/engine/run/settle.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/file_job.hpp"

namespace tw {

std::size_t settle_pending_files(PendingMap& pending, JobQueue& jobs, const MonoClock& clock,
                                 std::chrono::milliseconds window) {
  std::vector<FileJob> settled = pending.locked([&](PendingMap::Entries& entries) {
    const MonoTime now = clock();
    std::vector<FileJob> out;
    for (auto it = entries.begin(); it != entries.end();) {
      PendingEntry& entry = it->second;
      if (now < entry.last_seen || now - entry.last_seen < window) {
        ++it;
        continue;
      }
      struct stat st {};
      // A file swapped for a link meanwhile is no input any more than one that has gone, and
      // another file in its place was not reported: its own report, if any, records it anew.
      if (::lstat(it->first.c_str(), &st) != 0 || S_ISLNK(st.st_mode) ||
          (entry.file && *entry.file != FileId::of(st))) {
        it = entries.erase(it);
        continue;
      }
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size != entry.size) {
        entry.size = size;
        entry.last_seen = now;
        ++it;
        continue;
      }
      out.push_back(FileJob{it->first, std::move(entry.task), std::move(entry.script), entry.file});
      it = entries.erase(it);
    }
    return out;
  });
  std::size_t sent = 0;
  for (FileJob& job : settled) {
    if (jobs.push(std::move(job))) ++sent;
  }
  return sent;
}

}  // namespace tw
