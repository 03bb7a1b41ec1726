/*
 * Runs small Lua plans against real files in throwaway workspaces and checks what execute_plan
 * leaves on disk, returns or throws. Two tables, PlanCase and SaveCase, carry many of the
 * expectations; their loops build a fresh Workspace per row, place the original, take its file
 * info, run the plan and compare paths and contents. The tests tell three outcomes apart: an empty
 * result for a skip, a filled one for success, and a thrown Error. The original has to exist as a
 * regular file when make_file_info is called, and its size is handed over separately.
 */
#include "core/engine/attempt/plan_execution.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/process_file.hpp"
#include "imaging/image_meta.hpp"
#include "imaging/probe.hpp"
#include "tests/core/engine/plan_test_support.hpp"
#include "tests/core/log/captured_log.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace plan_test;

const std::string kJpeg = read_file(fixture("rgb.jpg"));  // 16 x 8
const std::string kWebp = read_file(fixture("lossless.webp"));
const std::string kKept = "an unrelated file";

// One row of the table, filled by position, so the field order here is the order of the values
// below. Paths are relative to the workspace root: in/ is the watch folder, out/ the usual output
// folder.
struct PlanCase {
  std::string name;
  std::string original;               // below the root, e.g. "in/photo.jpg"
  std::string bytes;                  // the original's content
  std::vector<std::string> existing;  // unrelated files placed first, holding kKept
  std::string plan;                   // Lua table the script returns
  bool output_is_watch = false;
  std::string result;             // below the root; empty when the attempt fails
  // Compared as an ordered list, so entries stand in byte order: photo-1.jpg comes before
  // photo.jpg because '-' (0x2d) sorts below '.' (0x2e), and a.WEBP before a.webp.
  std::vector<std::string> tree;  // every file afterwards
  std::string error = "";         // the failure's outer message
};

struct Ran {
  PlanResult result;
  std::optional<Error> error;
};

// Sets up one row and turns a thrown Error into a value, so that the caller can check the tree
// first and the outcome afterwards. Exceptions of other types pass through and fail the test.
Ran run_case(const Workspace& space, const PlanCase& c, const PlanEnvironment& env) {
  for (const auto& file : c.existing)
    space.put(file, kKept);
  const fs::path original = space.put(c.original, c.bytes);
  const auto info = make_file_info(original);
  Ran ran;
  try {
    ran.result = execute_plan(space.task(c.output_is_watch), script_returning(c.plan), *info,
                              original, c.bytes.size(), env);
  } catch (const Error& e) {
    ran.error = e;
  }
  return ran;
}

// A lone convert gets a save added, so its result lands in out/. On success the original moves to
// in/_originals under its bare name, whatever sub-folder it came from, unless the result is that
// same file; when the plan fails it stays where it was.
TEST(ExecutePlan, PlansPlaceFilesAndArchiveOriginals) {
  // Names are numbered wherever the first clash occurs. With in/photo.webp as the original, the
  // convert cannot write in/photo.webp, so its intermediate is in/photo-1.webp, and the save
  // carries that stem to out/photo-1.webp although out/photo.webp is free. With in/photo.jpg as
  // the original and out/photo.webp taken, the intermediate is in/photo.webp and the save does the
  // numbering instead.
  const std::vector<PlanCase> cases = {
      {"convert then the added save",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'convert', format = 'webp', quality = 80 } }",
       false,
       "out/photo.webp",
       {"in/_originals/photo.jpg", "out/photo.webp"}},
      {"the output name is taken",
       "in/photo.jpg",
       kJpeg,
       {"out/photo.webp"},
       "{ { op = 'convert', format = 'webp', quality = 80 } }",
       false,
       "out/photo-1.webp",
       {"in/_originals/photo.jpg", "out/photo-1.webp", "out/photo.webp"}},
      {"save alone copies",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'save' } }",
       false,
       "out/photo.jpg",
       {"in/_originals/photo.jpg", "out/photo.jpg"}},
      {"a sub-folder is archived flat, numbered",
       "in/sub/photo.jpg",
       kJpeg,
       {"in/_originals/photo.jpg"},
       "{ { op = 'convert', format = 'webp', quality = 80 } }",
       false,
       "out/photo.webp",
       {"in/_originals/photo-1.jpg", "in/_originals/photo.jpg", "out/photo.webp"}},
      {"webp to webp writes a numbered intermediate",
       "in/photo.webp",
       kWebp,
       {},
       "{ { op = 'convert', format = 'webp', quality = 80 } }",
       false,
       "out/photo-1.webp",
       {"in/_originals/photo.webp", "out/photo-1.webp"}},
      {"scale of a jpeg",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'scale', max_edge = 8 } }",
       false,
       "out/photo.webp",
       {"in/_originals/photo.jpg", "out/photo.webp"}},
      {"scale that changes nothing saves the original as it is",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'scale', max_width = 5000 } }",
       false,
       "out/photo.jpg",
       {"in/_originals/photo.jpg", "out/photo.jpg"}},
      {"scale of a webp",
       "in/photo.webp",
       kWebp,
       {},
       "{ { op = 'scale', max_edge = 2 } }",
       false,
       "out/photo-scaled.webp",
       {"in/_originals/photo.webp", "out/photo-scaled.webp"}},
      {"save then scale reports the scaled file",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'save' }, { op = 'scale', max_edge = 8 } }",
       false,
       "out/photo.webp",
       {"in/_originals/photo.jpg", "out/photo.jpg", "out/photo.webp"}},
      // A plan's own AVIF result is read back to go on with it.
      {"avif converted again",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'convert', format = 'avif', quality = 60 },"
       "  { op = 'convert', format = 'webp', quality = 80 } }",
       false,
       "out/photo.webp",
       {"in/_originals/photo.jpg", "out/photo.webp"}},
      {"avif and webp, each saved",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'convert', format = 'avif', quality = 70 }, { op = 'save', dir = 'avif' },"
       "  { op = 'convert', format = 'webp', quality = 82 }, { op = 'save', dir = 'webp' } }",
       false,
       "out/webp/photo.webp",
       {"in/_originals/photo.jpg", "out/avif/photo.avif", "out/webp/photo.webp"}},
      {"avif scaled",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'convert', format = 'avif', quality = 60 }, { op = 'scale', max_edge = 8 } }",
       false,
       "out/photo.webp",
       {"in/_originals/photo.jpg", "out/photo.webp"}},
      // A Scale's result is a WebP of the plan's own, whatever came before it.
      {"avif scaled, then converted to webp",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'convert', format = 'avif', quality = 60 }, { op = 'scale', max_edge = 8 },"
       "  { op = 'convert', format = 'webp', quality = 80 } }",
       false,
       "out/photo.webp",
       {"in/_originals/photo.jpg", "out/photo.webp"}},
      // A failed attempt takes away what it wrote: the intermediate, and a saved copy too.
      {"a saved copy of a failed attempt",
       "in/photo.jpg",
       kJpeg,
       {"out/photo.jpg"},
       "{ { op = 'save' }, { op = 'convert', format = 'avif', quality = 60 },"
       "  { op = 'save', dir = 'avif' }, { op = 'save', dir = '../avif' } }",
       false,
       "",
       {"in/photo.jpg", "out/photo.jpg"},
       "save.dir must not contain \"..\": \"../avif\""},
      {"avif then save",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'convert', format = 'avif', quality = 60 } }",
       false,
       "out/photo.avif",
       {"in/_originals/photo.jpg", "out/photo.avif"}},
      {"output is the watch folder",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'convert', format = 'webp', quality = 80 } }",
       true,
       "in/photo.webp",
       {"in/_originals/photo.jpg", "in/photo.webp"}},
      {"saving an unchanged original into its own folder",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'save' } }",
       true,
       "in/photo.jpg",
       {"in/photo.jpg"}},
      // Files this attempt did not write are never replaced or deleted.
      {"an unrelated file at the convert target",
       "in/photo.jpg",
       kJpeg,
       {"in/photo.webp"},
       "{ { op = 'convert', format = 'webp', quality = 80 } }",
       false,
       "out/photo-1.webp",
       {"in/_originals/photo.jpg", "in/photo.webp", "out/photo-1.webp"}},
      {"an earlier result kept in the watch folder",
       "in/photo.jpg",
       kJpeg,
       {"in/photo.webp"},
       "{ { op = 'convert', format = 'webp', quality = 80 } }",
       true,
       "in/photo-1.webp",
       {"in/_originals/photo.jpg", "in/photo-1.webp", "in/photo.webp"}},
      {"an unrelated file at the scale target",
       "in/photo.webp",
       kWebp,
       {"in/photo-scaled.webp"},
       "{ { op = 'scale', max_edge = 2 } }",
       false,
       "out/photo-scaled-1.webp",
       {"in/_originals/photo.webp", "in/photo-scaled.webp", "out/photo-scaled-1.webp"}},
      {"a file differing only in case is not the current file",
       "in/a.WEBP",
       kWebp,
       {"out/a.webp"},
       "{ { op = 'save' }, { op = 'convert', format = 'webp', quality = 80 } }",
       false,
       "out/a.WEBP",
       {"in/_originals/a.WEBP", "out/a.WEBP", "out/a.webp"}},
      // One plan's numbering of a name only goes forward, so many saves of one name stay
      // cheap; the intermediate's name, free again, is passed over.
      {"a name saved again after its intermediate was deleted",
       "in/photo.jpg",
       kJpeg,
       {},
       "{ { op = 'convert', format = 'webp', quality = 80 }, { op = 'scale', max_edge = 8 },"
       "  { op = 'save', name = 'photo' } }",
       true,
       "in/photo-1.webp",
       {"in/_originals/photo.jpg", "in/photo-1.webp"}},
      {"the original named again after the current file moved on",
       "in/photo.webp",
       kWebp,
       {},
       "{ { op = 'convert', format = 'webp', quality = 80 },"
       "  { op = 'save', name = 'photo' } }",
       true,
       "in/photo-2.webp",
       {"in/_originals/photo.webp", "in/photo-2.webp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace space;
    CapturedLog log;
    PlanEnvironment env;
    env.log = log.sink();
    const Ran ran = run_case(space, c, env);
    // Checked before the outcome, so it covers failed plans as well: what they wrote has to be
    // gone.
    EXPECT_EQ(space.tree(), c.tree);
    // The tree shows names only; a file replaced under its own name is caught by its content.
    for (const auto& file : c.existing)
      EXPECT_EQ(read_file(space.root.path() / file), kKept);
    if (!c.error.empty()) {
      ASSERT_TRUE(ran.error.has_value());
      EXPECT_EQ(ran.error->message(), c.error);
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, that is when error holds a
    // value, so the dereference is valid.
    ASSERT_FALSE(ran.error.has_value()) << ran.error->full();
    ASSERT_TRUE(ran.result.has_value());
    const fs::path result = space.root.path() / c.result;
    // src still names the place where the original was found, although by now the file itself
    // usually lies in in/_originals.
    EXPECT_EQ(ran.result->src, space.root.path() / c.original);
    EXPECT_EQ(ran.result->result.lexically_normal(), result);
    EXPECT_EQ(ran.result->result_bytes, fs::file_size(result));
    EXPECT_FALSE(ran.result->note.has_value());
  }
}

// A plan goes on from the bytes it wrote, never from its files, which anyone who can write
// beside them may replace between two steps (someone's own AVIF renamed over an intermediate was
// scaled as the plan's). Every file of the folders is watched being opened: only the original,
// and the temporary files the plan writes through, ever are.
TEST(ExecutePlan, APlanNeverReadsItsOwnResultsBackFromTheirFiles) {
  Workspace space;
  // inotify can only watch a folder that exists, so the output folder is made before the plan
  // would make it.
  fs::create_directories(space.output);
  // Placed before the watches start: inotify reports only what happens after a watch is added, so
  // this write cannot count as an open by the plan.
  const fs::path original = space.put("in/photo.jpg", kJpeg);
  // Non-blocking, so that the read loop below ends with an error once the queue is drained instead
  // of waiting for more events.
  const UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(inotify.get(), 0);
  std::map<int, std::string> folders;
  for (const fs::path& folder : {space.watch, space.output})
    folders[::inotify_add_watch(inotify.get(), folder.c_str(), IN_OPEN)] = folder.filename();
  // Each step after the first needs the previous step's image, so a plan that went back to its
  // files would have to open an intermediate here.
  const auto result = execute_plan(
      space.task(),
      script_returning("{ { op = 'convert', format = 'avif', quality = 60 },"
                       "  { op = 'scale', max_edge = 8 },"
                       "  { op = 'convert', format = 'webp', quality = 80 }, { op = 'save' } }"),
      *make_file_info(original), original, kJpeg.size());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(space.tree(), (std::vector<std::string>{"in/_originals/photo.jpg", "out/photo.webp"}));
  std::vector<std::string> opened;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(inotify.get(), buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Moves past the fixed part and the padded name; with a 16-byte header and len 16 the next
      // event starts 32 bytes on. It has to happen before the continue below, or a skipped event
      // would be parsed for ever.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string name = event->len > 0 ? event->name : "";
      if ((event->mask & IN_ISDIR) != 0 || name.empty() || name.ends_with(".kestrane-tmp"))
        continue;
      opened.push_back(folders[event->wd] + "/" + name);
    }
  }
  for (const std::string& file : opened)
    EXPECT_EQ(file, "in/photo.jpg") << "a file the plan wrote was opened";
  // Rules out a hollow pass: with no events recorded, for instance because a watch could not be
  // added, the loop above would check nothing.
  EXPECT_FALSE(opened.empty());
  EXPECT_EQ(probe_image(result->result).width, 8u);
}

// A longest edge of 8 halves the 16 x 8 picture on both sides, giving 8 x 4.
TEST(ExecutePlan, ScaleKeepsTheAspectAndNeverEnlarges) {
  Workspace space;
  const fs::path original = space.put("in/photo.jpg", kJpeg);
  const auto result =
      execute_plan(space.task(), script_returning("{ { op = 'scale', max_edge = 8 } }"),
                   *make_file_info(original), original, kJpeg.size());
  ASSERT_TRUE(result.has_value());
  const ImageMeta meta = probe_image(result->result);
  EXPECT_EQ(meta.width, 8u);
  EXPECT_EQ(meta.height, 4u);

  // 5000 is far above the width of 16, so no scaling is due, and the saved file has to equal the
  // input byte for byte.
  const fs::path same = space.put("in/same.jpg", kJpeg);
  const auto unchanged =
      execute_plan(space.task(), script_returning("{ { op = 'scale', max_width = 5000 } }"),
                   *make_file_info(same), same, kJpeg.size());
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(read_file(unchanged->result), kJpeg);
}

TEST(ExecutePlan, AConvertShortOfItsTargetLeavesANote) {
  Workspace space;
  // Noise compresses badly, so 1 KB is out of reach and the convert has to give up above it.
  const std::string noise = noise_webp(256);
  const fs::path original = space.put("in/noise.webp", noise);
  const auto result = execute_plan(
      space.task(),
      script_returning("{ { op = 'convert', format = 'webp', quality = 50, max_kb = 1 } }"),
      *make_file_info(original), original, noise.size());
  ASSERT_TRUE(result.has_value());
  // The plan asked for quality 50; the note gives the quality the convert went down to before it
  // stopped. Falling short is no failure: a result is still returned.
  EXPECT_EQ(result->note, "Target size not reached, quality reduced to 40");
}

// A script returning nil asks for no plan; the empty result is what tells this from a success, and
// the original is not archived either.
TEST(ExecutePlan, ASkippingScriptTouchesNothing) {
  Workspace space;
  const fs::path original = space.put("in/photo.jpg", kJpeg);
  EXPECT_FALSE(execute_plan(space.task(), script_returning("nil"), *make_file_info(original),
                            original, kJpeg.size())
                   .has_value());
  EXPECT_EQ(space.tree(), std::vector<std::string>{"in/photo.jpg"});
}

struct SaveCase {
  std::string save;  // the save table's fields
  std::string original = "in/photo.jpg";
  std::string error;  // whole message; empty when the save succeeds
  std::string result = "";
};

TEST(ExecutePlan, SaveFolderAndNameChecks) {
  // Backslashes pass two levels of escaping: four in the C++ source are two in the Lua text and
  // one in the string the plan sees. Both kinds of slash separate folders, even on Linux. Reserved
  // names match by exact case, so _Originals is accepted. A name brings no extension of its own:
  // 'photo.png' on a .webp original still gives photo.webp.
  const std::vector<SaveCase> cases = {
      {"dir = '/x'", "in/photo.jpg",
       "save.dir must be a relative path, got an absolute path \"/x\""},
      {"dir = '\\\\x'", "in/photo.jpg",
       "save.dir must be a relative path, got an absolute path \"\\x\""},
      {"dir = 'C:x'", "in/photo.jpg",
       "save.dir must be a relative path, got an absolute path \"C:x\""},
      {"dir = 'a/../b'", "in/photo.jpg", "save.dir must not contain \"..\": \"a/../b\""},
      {"dir = '_originals/..'", "in/photo.jpg",
       "save.dir must not contain \"..\": \"_originals/..\""},
      {"dir = 'a/_originals/b'", "in/photo.jpg",
       "save.dir must not enter the reserved directory \"_originals\": \"a/_originals/b\""},
      {"dir = 'a\\\\_kestrane_failed'", "in/photo.jpg",
       "save.dir must not enter the reserved directory \"_kestrane_failed\": "
       "\"a\\_kestrane_failed\""},
      {"dir = 'a/./b'", "in/photo.jpg", "", "out/a/b/photo.jpg"},
      {"dir = '_Originals'", "in/photo.jpg", "", "out/_Originals/photo.jpg"},
      {"dir = ''", "in/photo.jpg", "", "out/photo.jpg"},
      {"name = ''", "in/photo.jpg", "invalid save.name (must not be empty, \".\" or \"..\"): \"\""},
      {"name = '.'", "in/photo.jpg",
       "invalid save.name (must not be empty, \".\" or \"..\"): \".\""},
      {"name = '..'", "in/photo.jpg",
       "invalid save.name (must not be empty, \".\" or \"..\"): \"..\""},
      {"name = 'a/b'", "in/photo.jpg",
       "invalid save.name (must not contain path separators or relative components): \"a/b\""},
      {"name = 'a\\\\b'", "in/photo.jpg",
       "invalid save.name (must not contain path separators or relative components): \"a\\b\""},
      {"name = 'photo.png'", "in/photo.webp", "", "out/photo.webp"},
      {"name = 'other'", "in/photo.jpg", "", "out/other.jpg"},
      {"", "in/README", "current buffer has no extension to determine the output file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.save + " on " + c.original);
    Workspace space;
    // The content is a JPEG even for names such as photo.webp or README; a save copies bytes and
    // takes the extension from the file name, so the mismatch does not matter.
    const fs::path original = space.put(c.original, kJpeg);
    try {
      const auto result =
          execute_plan(space.task(), script_returning("{ { op = 'save', " + c.save + " } }"),
                       *make_file_info(original), original, kJpeg.size());
      // Reached when nothing was thrown, so a row expecting an error fails here; in the handler, a
      // row expecting success fails because the message is not empty.
      EXPECT_TRUE(c.error.empty());
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->result.lexically_normal(), space.root.path() / c.result);
      EXPECT_EQ(read_file(result->result), kJpeg);
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), c.error);
      EXPECT_TRUE(fs::exists(original));
    }
  }
}

// The file was checked and settled, then swapped at the last moment: the attempt fails rather
// than read what a link leads to, and a FIFO fails at once instead of blocking.
TEST(ExecutePlan, AnOriginalSwappedAtTheLastMomentFailsTheAttempt) {
  struct Case {
    std::string swapped_for;  // "link" to a picture elsewhere, or "fifo"
    std::string os_error;
  };
  // On Linux 40 is ELOOP, given when a link is opened with O_NOFOLLOW, and 22 is EINVAL.
  const Case swaps[] = {{"link", "(os error 40)"}, {"fifo", "(os error 22)"}};
  const std::string plans[] = {"{ { op = 'save' } }",
                               "{ { op = 'convert', format = 'webp', quality = 80 } }",
                               "{ { op = 'scale', max_edge = 8 } }"};
  for (const Case& c : swaps) {
    for (const std::string& plan : plans) {
      SCOPED_TRACE(c.swapped_for + " " + plan);
      Workspace space;
      // A valid picture, so if the link were followed the plan would succeed and be noticed,
      // rather than fail later over bad data.
      const fs::path secret = space.put("private/secret.jpg", kJpeg);
      const fs::path original = space.put("in/photo.jpg", kJpeg);
      // The info has to come from the regular file; the removal and swap after it reproduce a
      // change between the check and the read.
      const auto info = make_file_info(original);
      fs::remove(original);
      if (c.swapped_for == "link") {
        fs::create_symlink(secret, original);
      } else {
        ASSERT_EQ(::mkfifo(original.c_str(), 0600), 0);
      }
      try {
        execute_plan(space.task(), script_returning(plan), *info, original, kJpeg.size());
        ADD_FAILURE() << "the attempt succeeded";
      } catch (const Error& e) {
        EXPECT_TRUE(e.full().ends_with(c.os_error)) << e.full();
      }
      // Nothing was written or moved; the link or FIFO itself is all the watch folder holds.
      EXPECT_TRUE(!fs::exists(space.output) || fs::is_empty(space.output));
      // Counts directory entries without following them, so the link or FIFO is counted and no
      // archive folder or intermediate may stand beside it.
      EXPECT_EQ(std::distance(fs::directory_iterator(space.watch), {}), 1);
      EXPECT_EQ(read_file(secret), kJpeg);
      // fs::status would follow the link and report a regular file; symlink_status describes the
      // entry itself.
      EXPECT_EQ(fs::symlink_status(original).type(),
                c.swapped_for == "link" ? fs::file_type::symlink : fs::file_type::fifo);
    }
  }
}

TEST(ExecutePlan, AFileWithoutExtensionSavesAfterAConvert) {
  Workspace space;
  // A plain save of README is refused for want of an extension; here the convert supplies .webp
  // first, so the save can name its file.
  const fs::path original = space.put("in/README", kJpeg);
  const auto result = execute_plan(
      space.task(), script_returning("{ { op = 'convert', format = 'webp', quality = 80 } }"),
      *make_file_info(original), original, kJpeg.size());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->result, space.output / "README.webp");
}

TEST(ExecutePlan, AnOutputFolderThatCannotBeCreated) {
  Workspace space;
  // A regular file named out takes the folder's place, so creating the directory fails even for a
  // privileged user.
  space.put("out", "a file where the folder should be");
  const fs::path original = space.put("in/photo.jpg", kJpeg);
  try {
    execute_plan(space.task(), script_returning("{ { op = 'save' } }"), *make_file_info(original),
                 original, kJpeg.size());
    ADD_FAILURE() << "the save succeeded";
  } catch (const Error& e) {
    // Fatal, because chain()[0] is read next. The outer entry is compared exactly; the wording of
    // the cause beneath it is left open.
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_EQ(e.chain()[0], "Failed to create output directory: " + path_to_text(space.output));
  }
}

}  // namespace
}  // namespace tw
