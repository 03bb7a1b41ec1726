#include "core/engine/attempt/placement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/core/engine/scoped_mount.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

// Every name in `dir`, sorted.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().native());
  return names;
}

bool has_temp_file(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().native().ends_with(kTempSuffix)) return true;
  return false;
}

TEST(WriteAtomic, ReplacesTheTargetAndLeavesNoSibling) {
  TempDir dir;
  const fs::path target = dir.path() / "a.webp";
  write_file(target, "old");
  write_atomic(target, "new bytes");
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.webp"});

  EXPECT_EQ(error_text([&] { write_atomic(dir.path() / "", "x"); }), "target has no file name");
}

TEST(WriteAtomic, TwoWritersOfOneTargetNeverShareASibling) {
  TempDir dir;
  const fs::path target = dir.path() / "a.webp";
  const std::string first(256 * 1024, 'a'), second(256 * 1024, 'b');
  std::vector<std::thread> threads;
  for (const std::string* bytes : {&first, &second})
    threads.emplace_back([&, bytes] {
      for (int i = 0; i < 50; ++i) {
        try {
          write_atomic(target, *bytes);
        } catch (const Error& e) {
          ADD_FAILURE() << e.full();  // the other writer renamed a shared sibling away
          return;
        }
      }
    });
  for (auto& t : threads)
    t.join();
  // With a shared sibling one writer truncates the other's half-written file, and a mix or a
  // short file gets renamed into place.
  const std::string result = read_file(target);
  EXPECT_TRUE(result == first || result == second);
  EXPECT_FALSE(has_temp_file(dir.path()));
}

TEST(WriteNewFile, NeverReplacesAndTakesTheNextNumber) {
  TempDir dir;
  write_file(dir.path() / "photo.jpg", "mine");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "photo-1.jpg");
  EXPECT_EQ(write_new_file(dir.path(), "photo.jpg", "new"), dir.path() / "photo-2.jpg");
  EXPECT_EQ(read_file(dir.path() / "photo.jpg"), "mine");
  EXPECT_EQ(read_file(dir.path() / "photo-2.jpg"), "new");
  // The dangling link is neither followed nor replaced.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "photo-1.jpg"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "nowhere")));
  EXPECT_FALSE(has_temp_file(dir.path()));
}

TEST(WriteNewFile, ATakenFallbackIsNotReplaced) {
  TempDir dir;
  for (const char* name : {"a.jpg", "a-1.jpg", "a-overflow.jpg"})
    write_file(dir.path() / name, name);
  const fs::path fallback = dir.path() / "a-overflow.jpg";
  EXPECT_EQ(error_text([&] { write_new_file(dir.path(), "a.jpg", "new", 1); }),
            "Every numbered name is taken: " + fallback.string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(fallback), "a-overflow.jpg");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.jpg", "a-1.jpg", "a-overflow.jpg"}));

  // A free fallback is used.
  fs::remove(fallback);
  EXPECT_EQ(write_new_file(dir.path(), "a.jpg", "new", 1), fallback);
  EXPECT_EQ(read_file(fallback), "new");
}

// One writer placing one name again and again goes on from the number it claimed last, so the
// taken numbers are walked once in all; a number below it that comes free is not looked at
// again, and nothing is replaced.
TEST(WriteNewFile, AWriterWithMemoryGoesOnFromWhereItsSearchStopped) {
  TempDir dir, other;
  const fs::path& d = dir.path();
  write_file(d / "p.jpg", "someone's");
  NameSearchMemory memory;
  const auto write = [&](const fs::path& folder, const char* name, NameSearchMemory* m) {
    return write_new_file(folder, name, "new", kLastNameNumber, m).filename().string();
  };
  EXPECT_EQ(write(d, "p.jpg", &memory), "p-1.jpg");
  EXPECT_EQ(write(d, "p.jpg", &memory), "p-2.jpg");
  fs::remove(d / "p-1.jpg");
  write_file(d / "p-3.jpg", "someone else's");
  EXPECT_EQ(write(d, "p.jpg", &memory), "p-4.jpg");
  EXPECT_EQ(write(d, "p.jpg", nullptr), "p-1.jpg");  // a search without memory walks them all
  // Other names and other folders keep their own place.
  EXPECT_EQ(write(d, "q.jpg", &memory), "q.jpg");
  EXPECT_EQ(write(other.path(), "p.jpg", &memory), "p.jpg");
  EXPECT_EQ(read_file(d / "p.jpg"), "someone's");
  EXPECT_EQ(read_file(d / "p-3.jpg"), "someone else's");
  EXPECT_EQ(names_in(d),
            (std::set<std::string>{"p.jpg", "p-1.jpg", "p-2.jpg", "p-3.jpg", "p-4.jpg", "q.jpg"}));

  // The fallback is claimed once; after it the numbers have run out for good.
  NameSearchMemory short_memory;
  EXPECT_EQ(write_new_file(other.path(), "a.jpg", "1", 1, &short_memory), other.path() / "a.jpg");
  EXPECT_EQ(write_new_file(other.path(), "a.jpg", "2", 1, &short_memory), other.path() / "a-1.jpg");
  EXPECT_EQ(write_new_file(other.path(), "a.jpg", "3", 1, &short_memory),
            other.path() / "a-overflow.jpg");
  EXPECT_THROW(write_new_file(other.path(), "a.jpg", "4", 1, &short_memory), Error);
}

// Two workers placing the same name into one folder at the same moment both keep their file.
TEST(WriteNewFile, TwoWritersOfOneNameKeepEveryFile) {
  TempDir dir;
  constexpr int kPerThread = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        write_new_file(dir.path(), "photo.jpg", std::to_string(t) + "/" + std::to_string(i));
    });
  for (auto& thread : threads)
    thread.join();

  std::set<std::string> contents;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    contents.insert(read_file(entry.path()));
  EXPECT_EQ(contents.size(), 2u * kPerThread);
  EXPECT_EQ(names_in(dir.path()).size(), 2u * kPerThread);
  EXPECT_TRUE(fs::exists(dir.path() / "photo.jpg"));
  EXPECT_TRUE(fs::exists(dir.path() / ("photo-" + std::to_string(2 * kPerThread - 1) + ".jpg")));
}

TEST(MoveIntoReserved, TwoWorkersOfOneNameKeepEveryFile) {
  TempDir watch;
  constexpr int kPerThread = 1000;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kPerThread; ++i) {
      const fs::path sub = watch.path() / std::to_string(t) / std::to_string(i);
      fs::create_directories(sub);
      write_file(sub / "photo.jpg", std::to_string(t) + "/" + std::to_string(i));
    }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        move_into_reserved(watch.path(), kOriginalsDirName,
                           watch.path() / std::to_string(t) / std::to_string(i) / "photo.jpg");
    });
  for (auto& thread : threads)
    thread.join();

  std::set<std::string> contents;
  for (const auto& entry : fs::directory_iterator(watch.path() / "_originals"))
    contents.insert(read_file(entry.path()));
  EXPECT_EQ(contents.size(), 2u * kPerThread);
}

TEST(MoveIntoReserved, MovesUnderAFreeName) {
  TempDir watch;
  fs::create_directories(watch.path() / "sub");
  fs::create_directories(watch.path() / "_kestrane_failed");
  write_file(watch.path() / "sub" / "photo.jpg", "second");
  write_file(watch.path() / "_kestrane_failed" / "photo.jpg", "first");
  const std::string odd_name = "bad\xff.jpg";
  write_file(watch.path() / odd_name, "odd");

  // Straight into the folder under the base, not into a sub-folder of it.
  EXPECT_EQ(move_into_reserved(watch.path(), kFailedDirName, watch.path() / "sub" / "photo.jpg"),
            watch.path() / "_kestrane_failed" / "photo-1.jpg");
  EXPECT_EQ(read_file(watch.path() / "_kestrane_failed" / "photo.jpg"), "first");
  EXPECT_EQ(read_file(watch.path() / "_kestrane_failed" / "photo-1.jpg"), "second");
  EXPECT_FALSE(fs::exists(watch.path() / "sub" / "photo.jpg"));

  // A name that is not UTF-8 keeps its bytes.
  EXPECT_EQ(move_into_reserved(watch.path(), kFailedDirName, watch.path() / odd_name),
            watch.path() / "_kestrane_failed" / odd_name);
}

TEST(MoveIntoReserved, ReservedFolderCannotBeCreated) {
  TempDir watch;
  write_file(watch.path() / "_originals", "in the way");
  write_file(watch.path() / "photo.jpg", "x");
  try {
    move_into_reserved(watch.path(), kOriginalsDirName, watch.path() / "photo.jpg");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().front(),
              "Failed to create reserved directory: " + (watch.path() / "_originals").string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
  EXPECT_EQ(read_file(watch.path() / "photo.jpg"), "x");
}

// Anyone who can write into a shared watch folder can put a link where a reserved folder goes,
// or a link where the watch folder itself is. Nothing is placed through it: the move is refused
// with a message naming what is in the way, and the file stays.
TEST(MoveIntoReserved, AReservedFolderIsNeverEnteredThroughALink) {
  struct Case {
    const char* what;
    void (*block)(const fs::path& root);  // the watch folder is root/w
    const char* base;                     // below root
    const char* refusal;  // the cause after "Failed to create reserved directory: …"
  };
  const Case cases[] = {
      {"a link to a folder",
       [](const fs::path& root) {
         fs::create_directory_symlink(root / "private", root / "w/_originals");
       },
       "w", "it is a symbolic link, which is never followed"},
      {"a link to nowhere",
       [](const fs::path& root) {
         fs::create_directory_symlink(root / "gone", root / "w/_originals");
       },
       "w", "it is a symbolic link, which is never followed"},
      {"a file", [](const fs::path& root) { write_file(root / "w/_originals", "in the way"); }, "w",
       "it is there but not a folder"},
      {"the watch folder itself a link",
       [](const fs::path& root) { fs::create_directory_symlink(root / "w", root / "w-link"); },
       "w-link", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    fs::create_directories(root.path() / "w");
    fs::create_directories(root.path() / "private");
    c.block(root.path());
    const fs::path base = root.path() / c.base;
    const fs::path source = root.path() / "w" / "photo.jpg";
    write_file(source, "picture");
    const std::string refusal =
        c.refusal ? c.refusal : base.string() + " is a symbolic link, which is never followed";
    EXPECT_EQ(
        error_text([&] { move_into_reserved(base, kOriginalsDirName, source); }),
        "Failed to create reserved directory: " + (base / "_originals").string() + ": " + refusal);
    EXPECT_EQ(read_file(source), "picture");
    EXPECT_TRUE(fs::is_empty(root.path() / "private"));
  }
}

TEST(MoveIntoReserved, ATakenFallbackIsNotReplaced) {
  TempDir watch;
  fs::create_directory(watch.path() / "_originals");
  for (const char* name : {"a.jpg", "a-overflow.jpg"})
    write_file(watch.path() / "_originals" / name, name);
  write_file(watch.path() / "a.jpg", "new");
  const fs::path reserved = watch.path() / "_originals";
  EXPECT_EQ(error_text([&] {
              move_into_reserved(watch.path(), kOriginalsDirName, watch.path() / "a.jpg", 0);
            }),
            "Failed to copy into " + reserved.string() + ": Every numbered name is taken: " +
                (reserved / "a-overflow.jpg").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(reserved / "a-overflow.jpg"), "a-overflow.jpg");
  EXPECT_EQ(read_file(watch.path() / "a.jpg"), "new");
  EXPECT_EQ(names_in(reserved), (std::set<std::string>{"a.jpg", "a-overflow.jpg"}));
}

TEST(MoveIntoReserved, CopiesAcrossFileSystems) {
  TempDir watch, other;
  std::string why;
  const auto mounted = ScopedMount::tmpfs(other.path(), "1m", why);
  if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << why;

  fs::create_directory(other.path() / "_originals");
  write_file(other.path() / "_originals" / "photo.jpg", "taken");
  const fs::path source = watch.path() / "photo.jpg";
  write_file(source, "picture bytes");
  ::chmod(source.c_str(), 0640);
  const struct timespec times[2] = {{1'600'000'000, 0}, {1'500'000'000, 0}};
  ::utimensat(AT_FDCWD, source.c_str(), times, 0);

  const fs::path dest = move_into_reserved(other.path(), kOriginalsDirName, source);
  EXPECT_EQ(dest, other.path() / "_originals" / "photo-1.jpg");
  EXPECT_EQ(read_file(dest), "picture bytes");
  EXPECT_EQ(read_file(other.path() / "_originals" / "photo.jpg"), "taken");
  EXPECT_FALSE(fs::exists(source));
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_FALSE(has_temp_file(other.path()));
}

// A file swapped for a link before it is quarantined or archived on another file system: the
// link's target is never copied into the watch folder.
TEST(MoveIntoReserved, ALinkIsNotCopiedThroughAcrossFileSystems) {
  TempDir watch, other, elsewhere;
  std::string why;
  const auto mounted = ScopedMount::tmpfs(other.path(), "1m", why);
  if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << why;
  write_file(elsewhere.path() / "secret.jpg", "private bytes");
  const fs::path source = watch.path() / "photo.jpg";
  fs::create_symlink(elsewhere.path() / "secret.jpg", source);

  EXPECT_EQ(error_text([&] { move_into_reserved(other.path(), kOriginalsDirName, source); }),
            "Failed to copy into " + (other.path() / "_originals").string() +
                ": Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_empty(other.path() / "_originals"));
  EXPECT_TRUE(fs::is_symlink(source));
}

// The source sits on a read-only view: the copy is made, the source cannot be removed, and the
// error names it.
TEST(MoveIntoReserved, SourceThatCannotBeRemovedKeepsTheCopy) {
  TempDir store, view, base;
  write_file(store.path() / "photo.jpg", "bytes");
  std::string why;
  const auto mounted = ScopedMount::read_only_bind(store.path(), view.path(), why);
  if (!mounted) GTEST_SKIP() << "cannot mount read-only: " << why;

  const fs::path source = view.path() / "photo.jpg";
  EXPECT_EQ(error_text([&] { move_into_reserved(base.path(), kOriginalsDirName, source); }),
            "Failed to remove copied source file: " + source.string() +
                ": Read-only file system (os error 30)");
  EXPECT_EQ(read_file(base.path() / "_originals" / "photo.jpg"), "bytes");
  EXPECT_EQ(read_file(source), "bytes");
}

TEST(WriteFaults, AFullDiskLeavesTheTargetAsItWas) {
  TempDir dir;
  std::string why;
  const auto mounted = ScopedMount::tmpfs(dir.path(), "64k", why);
  if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << why;

  const fs::path target = dir.path() / "a.webp";
  write_file(target, "old");
  const std::string big(1024 * 1024, 'x');
  try {
    write_atomic(target, big);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "No space left on device (os error 28)");
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(error_text([&] { write_new_file(dir.path(), "a.webp", big); }),
            "No space left on device (os error 28)");
  // Nothing half written stays behind to keep the disk full.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.webp"});
  EXPECT_EQ(read_file(target), "old");
}

TEST(WriteFaults, AReadOnlyFolderLeavesTheTargetAsItWas) {
  TempDir store, view;
  write_file(store.path() / "a.webp", "old");
  std::string why;
  const auto mounted = ScopedMount::read_only_bind(store.path(), view.path(), why);
  if (!mounted) GTEST_SKIP() << "cannot mount read-only: " << why;

  EXPECT_EQ(error_text([&] { write_atomic(view.path() / "a.webp", "new"); }),
            "Read-only file system (os error 30)");
  EXPECT_EQ(error_text([&] { write_new_file(view.path(), "a.webp", "new"); }),
            "Read-only file system (os error 30)");
  EXPECT_EQ(read_file(store.path() / "a.webp"), "old");
}

// A NUL would cut the path short at the system call, and every numbered name would then be the
// same taken file.
TEST(Placement, NamesAndFoldersWithANulAreRefused) {
  TempDir dir;
  write_file(dir.path() / "a", "x");
  const std::string name("a\0b.jpg", 7);
  const fs::path nul_folder = dir.path() / std::string("a\0sub", 5);
  const std::string name_error = "file name contains a NUL character: \"a\\0b.jpg\"";
  const std::string folder_error =
      "folder contains a NUL character: \"" + dir.path().string() + "/a\\0sub\"";
  EXPECT_EQ(error_text([&] { unique_destination(dir.path(), name); }), name_error);
  EXPECT_EQ(error_text([&] { write_new_file(dir.path(), name, "y"); }), name_error);
  EXPECT_EQ(error_text([&] { unique_destination(nul_folder, "b.jpg"); }), folder_error);
  EXPECT_EQ(error_text([&] { write_new_file(nul_folder, "b.jpg", "y"); }), folder_error);
  EXPECT_EQ(error_text([&] { write_atomic(dir.path() / name, "y"); }),
            "path contains a NUL character: \"" + dir.path().string() + "/a\\0b.jpg\"");
  EXPECT_EQ(error_text([&] {
              move_into_reserved(dir.path(), std::string_view("_orig\0inals", 11),
                                 dir.path() / "a");
            }),
            "folder contains a NUL character: \"_orig\\0inals\"");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a"});
  EXPECT_EQ(read_file(dir.path() / "a"), "x");
}

TEST(SamePath, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/in/a.jpg", "/in/a.jpg", true},
      {"/in//a.jpg", "/in/a.jpg", true},
      {"/in/./a.jpg", "/in/a.jpg", true},
      {"/in/a.jpg/", "/in/a.jpg", true},
      {"/In/A.JPG", "/in/a.jpg", true},
      {"/in/Ä.jpg", "/in/ä.jpg", true},
      {"/in/a.jpg", "/in/b.jpg", false},
      {"in/a.jpg", "/in/a.jpg", false},
      {"/in/../a.jpg", "/a.jpg", false},
      // On this system a backslash is part of a name, never a separator.
      {"/in\\a.jpg", "/in/a.jpg", false},
      // The lower-cased texts must match whole: another separator and another case at once fail.
      {"/IN//A.JPG", "/in/a.jpg", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace tw
