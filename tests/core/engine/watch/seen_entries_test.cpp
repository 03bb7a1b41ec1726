#include "core/engine/watch/seen_entries.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace tw {
namespace {

struct stat stat_of(ino_t inode, off_t size, time_t mtime, mode_t mode = S_IFREG | 0644) {
  struct stat st {};
  st.st_ino = inode;
  st.st_size = size;
  st.st_mtim.tv_sec = mtime;
  st.st_ctim.tv_sec = mtime;
  st.st_mode = mode;
  return st;
}

// What counts as a change: everything a live watch reports about an entry that a listing can
// still see, and not the status-change time alone (a hard link made elsewhere moves it).
TEST(SeenEntries, ALookChangesWithWhatTheLiveWatchReports) {
  const struct stat base = stat_of(7, 100, 1000);
  struct Case {
    const char* what;
    void (*change)(struct stat&);
    bool differs;
  };
  const Case cases[] = {
      {"nothing", [](struct stat&) {}, false},
      {"status-change time and link count",
       [](struct stat& st) {
         st.st_ctim.tv_sec += 60;
         st.st_nlink += 1;
       },
       false},
      {"size", [](struct stat& st) { st.st_size += 1; }, true},
      {"modification time", [](struct stat& st) { st.st_mtim.tv_nsec += 1; }, true},
      {"permissions", [](struct stat& st) { st.st_mode = S_IFREG | 0600; }, true},
      {"owner", [](struct stat& st) { st.st_uid += 1; }, true},
      {"group", [](struct stat& st) { st.st_gid += 1; }, true},
      {"inode", [](struct stat& st) { st.st_ino += 1; }, true},
      {"kind", [](struct stat& st) { st.st_mode = S_IFIFO | 0644; }, true},
  };
  for (const Case& c : cases) {
    struct stat changed = base;
    c.change(changed);
    EXPECT_EQ(SeenEntries::look_of(changed) != SeenEntries::look_of(base), c.differs) << c.what;
  }
  // A folder's size and times follow what it holds.
  struct stat folder = stat_of(9, 4096, 1000, S_IFDIR | 0755);
  const SeenEntries::Look before = SeenEntries::look_of(folder);
  folder.st_size = 8192;
  folder.st_mtim.tv_sec += 5;
  EXPECT_EQ(SeenEntries::look_of(folder), before);
}

// Many names remembered, replaced and forgotten in a random order answer as a plain map does.
TEST(SeenEntries, AnswersAsAMapThroughGrowthAndRemoval) {
  SeenEntries seen;
  std::map<std::string, SeenEntries::Look> model;
  std::mt19937 random(42);
  for (int step = 0; step < 200'000; ++step) {
    const std::string name = "f" + std::to_string(random() % 5'000);
    const SeenEntries::Look look = random() % 4;
    switch (random() % 4) {
      case 0:
        seen.forget(name);
        model.erase(name);
        break;
      case 1:
        seen.remember_if_new(name, look);
        model.try_emplace(name, look);
        break;
      default:
        seen.remember(name, look);
        model.insert_or_assign(name, look);
    }
  }
  EXPECT_EQ(seen.size(), model.size());
  for (int i = 0; i < 5'000; ++i) {
    const std::string name = "f" + std::to_string(i);
    const auto it = model.find(name);
    for (SeenEntries::Look look = 0; look < 4; ++look)
      ASSERT_EQ(seen.unchanged(name, look), it != model.end() && it->second == look) << name;
  }
  for (const auto& [name, look] : model)
    seen.forget(name);
  EXPECT_EQ(seen.size(), 0u);
  EXPECT_LE(seen.capacity_bytes(), 1024u) << "an emptied folder gives its memory back";
}

// The memory of a folder of 100,000 files stays small.
TEST(SeenEntries, AHundredThousandFilesTakeAFewMegabytes) {
  SeenEntries seen;
  for (int i = 0; i < 100'000; ++i)
    seen.remember("IMG_" + std::to_string(i) + ".jpg", SeenEntries::look_of(stat_of(i, i, i)));
  EXPECT_EQ(seen.size(), 100'000u);
  EXPECT_LE(seen.capacity_bytes(), 4u << 20);
}

}  // namespace
}  // namespace tw
