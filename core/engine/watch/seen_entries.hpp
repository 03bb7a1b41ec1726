#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tw {

// What was last seen of each entry of one folder, so that a listing of the folder finds what
// changed since: a new name, or an entry whose content, modification time, permissions, owner
// or inode (a file replaced under the same name) is not what it was. The status-change time is
// left out on purpose: linking a file elsewhere (a backup tool's snapshot) changes it without
// any event in the folder, and so does nothing a picture is made of.
//
// Sixteen bytes per entry, whatever the names: a name is kept as a keyed 64-bit hash and what
// was seen of it as another, so a folder of 100,000 files costs about 2 MiB. The key is drawn
// at random per process, so nobody can choose names that collide.
class SeenEntries {
 public:
  // What a listing compares: the kind of entry, its inode, size, modification time,
  // permissions and owner, folded into one number. A folder's size and times change with what
  // it holds, not with what happens to it, so for a folder only the rest counts.
  using Look = std::uint64_t;
  static Look look_of(const struct stat& st);

  // Whether `name` was seen with exactly `look`.
  bool unchanged(std::string_view name, Look look) const;

  // Remembers `name` as seen with `look`, replacing what was seen of it before.
  void remember(std::string_view name, Look look);
  // Remembers `name` only when nothing is remembered of it yet.
  void remember_if_new(std::string_view name, Look look);
  void forget(std::string_view name);

  std::size_t size() const { return used_; }
  // Bytes held, for tests of the bound.
  std::size_t capacity_bytes() const { return slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0: empty
    Look look = 0;
  };

  static std::uint64_t key_of(std::string_view name);
  // The slot holding `key`, or the empty slot where it would go.
  std::size_t find_slot(std::uint64_t key) const;
  void put(std::uint64_t key, Look look, bool replace);
  void resize(std::size_t slots);

  std::vector<Slot> slots_;  // open addressing with linear probing; size 0 or a power of two
  std::size_t used_ = 0;
};

}  // namespace tw
