#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tw {

// What was last seen of each entry of one folder, so that a listing of the folder finds what
// changed since: a new name, or an entry whose content, modification time, permissions, owner,
// inode (a file replaced under the same name) or status-change time is not what it was. The
// status-change time catches a rewrite in place that keeps the size and sets the old
// modification time back; a file untouched keeps it. Linking a file elsewhere (a backup tool's
// snapshot) moves it too, without any event in the folder, so a change of the link count
// explains a new status-change time and is no change.
//
// Twenty bytes per entry, whatever the names: a name is kept as a keyed 64-bit hash, what was
// seen of it as another, and its status-change time and link count in four more, so a folder of
// 100,000 files costs about 2.5 MiB. The key is drawn at random per process, so nobody can
// choose names that collide.
class SeenEntries {
 public:
  // What a listing compares: the kind of entry, its inode, size, modification time,
  // permissions and owner, folded into one number, and its status-change time folded into 24
  // bits beside the low 8 bits of its link count. A folder's size and times change with what it
  // holds, not with what happens to it, so for a folder only the rest counts.
  struct Look {
    std::uint64_t fields = 0;
    std::uint32_t status = 0;
    bool operator==(const Look&) const = default;
  };
  static Look look_of(const struct stat& st);
  // Whether an entry seen as `before` and now as `now` is unchanged: the same fields, and the
  // same status-change time unless the link count moved with it.
  static bool same(const Look& before, const Look& now);

  // Whether `name` was seen, and looks unchanged as `look`.
  bool unchanged(std::string_view name, const Look& look) const;

  // Remembers `name` as seen with `look`, replacing what was seen of it before.
  void remember(std::string_view name, const Look& look);
  // Remembers `name` only when nothing is remembered of it yet.
  void remember_if_new(std::string_view name, const Look& look);
  void forget(std::string_view name);

  std::size_t size() const { return used_; }
  // Bytes held, for tests of the bound.
  std::size_t capacity_bytes() const {
    return keys_.capacity() * sizeof(std::uint64_t) + fields_.capacity() * sizeof(std::uint64_t) +
           status_.capacity() * sizeof(std::uint32_t);
  }

 private:
  static std::uint64_t key_of(std::string_view name);
  // The slot holding `key`, or the empty slot where it would go.
  std::size_t find_slot(std::uint64_t key) const;
  void put(std::uint64_t key, const Look& look, bool replace);
  void set(std::size_t slot, std::uint64_t key, const Look& look);
  void resize(std::size_t slots);

  // Open addressing with linear probing, in three arrays so that no slot pads to 24 bytes; each
  // of size 0 or a power of two. A key of 0 marks an empty slot.
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint64_t> fields_;
  std::vector<std::uint32_t> status_;
  std::size_t used_ = 0;
};

}  // namespace tw
