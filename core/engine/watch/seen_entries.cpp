#include "core/engine/watch/seen_entries.hpp"

#include <algorithm>
#include <cstring>
#include <random>

namespace tw {

namespace {

struct HashKey {
  std::uint64_t a = 0, b = 0;
};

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
  std::uint64_t state = key.a ^ (size * 0x9e3779b97f4a7c15ULL);
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, 8);
    state = fold_product(word ^ key.a, state ^ key.b);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes + at, size - at);
  state = fold_product(tail ^ key.b, state ^ key.a);
  return fold_product(state, 0xa0761d6478bd642fULL ^ key.b);
}

constexpr std::size_t kMinSlots = 16;

}  // namespace

SeenEntries::Look SeenEntries::look_of(const struct stat& st) {
  struct Fields {
    std::uint64_t type, inode, size, mtime_s, mtime_ns, mode, owner, group;
  } fields{};
  fields.type = st.st_mode & S_IFMT;
  fields.inode = st.st_ino;
  fields.mode = st.st_mode & 07777;
  fields.owner = st.st_uid;
  fields.group = st.st_gid;
  Look look;
  if (!S_ISDIR(st.st_mode)) {
    fields.size = static_cast<std::uint64_t>(st.st_size);
    fields.mtime_s = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    fields.mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    const std::uint64_t ctime[2] = {static_cast<std::uint64_t>(st.st_ctim.tv_sec),
                                    static_cast<std::uint64_t>(st.st_ctim.tv_nsec)};
    look.status = static_cast<std::uint32_t>(keyed_hash(ctime, sizeof ctime) << 8) |
                  static_cast<std::uint32_t>(st.st_nlink & 0xff);
  }
  look.fields = keyed_hash(&fields, sizeof fields);
  return look;
}

bool SeenEntries::same(const Look& before, const Look& now) {
  if (before.fields != now.fields) return false;
  // A link made or removed elsewhere moves the status-change time and nothing a picture is.
  return before.status == now.status || (before.status & 0xff) != (now.status & 0xff);
}

std::uint64_t SeenEntries::key_of(std::string_view name) {
  const std::uint64_t key = keyed_hash(name.data(), name.size());
  return key == 0 ? 1 : key;
}

std::size_t SeenEntries::find_slot(std::uint64_t key) const {
  const std::size_t mask = keys_.size() - 1;
  std::size_t at = key & mask;
  while (keys_[at] != 0 && keys_[at] != key)
    at = (at + 1) & mask;
  return at;
}

bool SeenEntries::unchanged(std::string_view name, const Look& look) const {
  if (keys_.empty()) return false;
  const std::size_t at = find_slot(key_of(name));
  return keys_[at] != 0 && same(Look{fields_[at], status_[at]}, look);
}

void SeenEntries::remember(std::string_view name, const Look& look) {
  put(key_of(name), look, /*replace=*/true);
}

void SeenEntries::remember_if_new(std::string_view name, const Look& look) {
  put(key_of(name), look, /*replace=*/false);
}

void SeenEntries::set(std::size_t slot, std::uint64_t key, const Look& look) {
  keys_[slot] = key;
  fields_[slot] = look.fields;
  status_[slot] = look.status;
}

void SeenEntries::put(std::uint64_t key, const Look& look, bool replace) {
  // At most seven eighths full, so a search always ends at an empty slot, and soon.
  if ((used_ + 1) * 8 > keys_.size() * 7) resize(std::max(kMinSlots, keys_.size() * 2));
  const std::size_t at = find_slot(key);
  if (keys_[at] == 0) {
    set(at, key, look);
    ++used_;
  } else if (replace) {
    set(at, key, look);
  }
}

void SeenEntries::forget(std::string_view name) {
  if (keys_.empty()) return;
  std::size_t hole = find_slot(key_of(name));
  if (keys_[hole] == 0) return;
  set(hole, 0, Look{});
  --used_;
  // Entries after the hole that would no longer be found across it move back into it.
  const std::size_t mask = keys_.size() - 1;
  for (std::size_t at = (hole + 1) & mask; keys_[at] != 0; at = (at + 1) & mask) {
    const std::size_t home = keys_[at] & mask;
    const bool reachable = hole < at ? (home > hole && home <= at) : (home > hole || home <= at);
    if (reachable) continue;
    set(hole, keys_[at], Look{fields_[at], status_[at]});
    set(at, 0, Look{});
    hole = at;
  }
  // A folder that emptied gives its memory back.
  if (keys_.size() > kMinSlots && used_ * 8 < keys_.size()) resize(keys_.size() / 2);
}

void SeenEntries::resize(std::size_t slots) {
  std::vector<std::uint64_t> keys(slots);
  std::vector<std::uint64_t> fields(slots);
  std::vector<std::uint32_t> status(slots);
  keys.swap(keys_);
  fields.swap(fields_);
  status.swap(status_);
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] != 0) set(find_slot(keys[i]), keys[i], Look{fields[i], status[i]});
}

}  // namespace tw
