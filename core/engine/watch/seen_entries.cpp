/*
 * A hash table that keeps names and looks only as keyed hashes. Each operation hashes the name,
 * then probes from the slot its low bits select until it meets that key or an empty slot. Growing
 * before an insertion and closing the gap after a removal keep that search correct. There is no
 * locking here, and find_slot needs a table that is not empty, which its callers see to first.
 */
#include "core/engine/watch/seen_entries.hpp"

#include <algorithm>
#include <cstring>
#include <random>

namespace tw {

namespace {

struct HashKey {
  std::uint64_t a = 0, b = 0;
};

// Drawn once, on first use, and then fixed: stored hashes are compared with later ones, so a
// changed key would make every entry look new.
const HashKey& hash_key() {
  static const HashKey key = [] {
    std::random_device device;
    const auto draw = [&] {
      return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
    };
    return HashKey{draw(), draw()};
  }();
  return key;
}

// The two halves of a full 64 x 64-bit product folded together.
std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A keyed hash of `size` bytes: without the key nobody can find two inputs that collide.
std::uint64_t keyed_hash(const void* data, std::size_t size) {
  const HashKey& key = hash_key();
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The size is mixed in because the tail is padded with zeros; otherwise "a" and "a" followed by
  // a zero byte would hash alike.
  std::uint64_t state = key.a ^ (size * 0x9e3779b97f4a7c15ULL);
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, 8);
    state = fold_product(word ^ key.a, state ^ key.b);
  }
  std::uint64_t tail = 0;
  // The 0 to 7 bytes left over: 13 bytes make one full word and a tail of 5.
  std::memcpy(&tail, bytes + at, size - at);
  state = fold_product(tail ^ key.b, state ^ key.a);
  return fold_product(state, 0xa0761d6478bd642fULL ^ key.b);
}

constexpr std::size_t kMinSlots = 16;

}  // namespace

SeenEntries::Look SeenEntries::look_of(const struct stat& st) {
  // The raw bytes are hashed, so all members are 64 bits wide and leave no padding; stray padding
  // bytes could make equal entries differ.
  struct Fields {
    std::uint64_t type, inode, size, mtime_s, mtime_ns, mode, owner, group;
  } fields{};
  fields.type = st.st_mode & S_IFMT;
  fields.inode = st.st_ino;
  fields.mode = st.st_mode & 07777;
  fields.owner = st.st_uid;
  fields.group = st.st_gid;
  if (!S_ISDIR(st.st_mode)) {
    fields.size = static_cast<std::uint64_t>(st.st_size);
    fields.mtime_s = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    fields.mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  }
  return keyed_hash(&fields, sizeof fields);
}

std::uint64_t SeenEntries::key_of(std::string_view name) {
  const std::uint64_t key = keyed_hash(name.data(), name.size());
  // Key 0 marks an empty slot, so a name that hashes to 0 takes 1 instead.
  return key == 0 ? 1 : key;
}

std::size_t SeenEntries::find_slot(std::uint64_t key) const {
  // The mask works as a remainder only because the slot count is a power of two; with 16 slots, 15
  // is followed by 0.
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = key & mask;
  while (slots_[at].key != 0 && slots_[at].key != key)
    at = (at + 1) & mask;
  return at;
}

bool SeenEntries::unchanged(std::string_view name, Look look) const {
  if (slots_.empty()) return false;
  const Slot& slot = slots_[find_slot(key_of(name))];
  // An empty slot has look 0, so without the key test an unknown name could pass as unchanged.
  return slot.key != 0 && slot.look == look;
}

void SeenEntries::remember(std::string_view name, Look look) {
  put(key_of(name), look, /*replace=*/true);
}

void SeenEntries::remember_if_new(std::string_view name, Look look) {
  put(key_of(name), look, /*replace=*/false);
}

// The first insertion makes 16 slots. These hold 14 entries; the fifteenth doubles them, as 15 * 8
// exceeds 16 * 7.
void SeenEntries::put(std::uint64_t key, Look look, bool replace) {
  // At most seven eighths full, so a search always ends at an empty slot, and soon.
  if ((used_ + 1) * 8 > slots_.size() * 7) resize(std::max(kMinSlots, slots_.size() * 2));
  // Taken after the resize, which would leave an earlier reference dangling.
  Slot& slot = slots_[find_slot(key)];
  if (slot.key == 0) {
    slot = Slot{key, look};
    ++used_;
  } else if (replace) {
    slot.look = look;
  }
}

void SeenEntries::forget(std::string_view name) {
  if (slots_.empty()) return;
  std::size_t hole = find_slot(key_of(name));
  if (slots_[hole].key == 0) return;
  slots_[hole] = Slot{};
  --used_;
  // Entries after the hole that would no longer be found across it move back into it.
  const std::size_t mask = slots_.size() - 1;
  // With homes 3, 3, 5 in slots 3, 4, 5, emptying 3 moves the second entry there; the third stays,
  // as its search starts past the new hole at 4.
  for (std::size_t at = (hole + 1) & mask; slots_[at].key != 0; at = (at + 1) & mask) {
    const std::size_t home = slots_[at].key & mask;
    const bool reachable = hole < at ? (home > hole && home <= at) : (home > hole || home <= at);
    if (reachable) continue;
    slots_[hole] = slots_[at];
    slots_[at] = Slot{};
    hole = at;
  }
  // A folder that emptied gives its memory back.
  if (slots_.size() > kMinSlots && used_ * 8 < slots_.size()) resize(slots_.size() / 2);
}

// Positions depend on the mask, so entries are placed anew. `slots` must be a power of two above
// the number of entries; forget halves 32 slots only once 3 remain.
void SeenEntries::resize(std::size_t slots) {
  std::vector<Slot> old(slots);
  old.swap(slots_);
  for (const Slot& slot : old)
    if (slot.key != 0) slots_[find_slot(slot.key)] = slot;
}

}  // namespace tw
