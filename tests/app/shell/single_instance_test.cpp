#include "app/shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/error.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, HandoverTextRoundTripsAndRejectsOtherShapes) {
  const Handover h{{"--flag", "\xE5\x9B\xBE", ""}, "/home/u", "tok-1"};
  const auto back = decode_handover(encode_handover(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  EXPECT_EQ(back->activation_token, h.activation_token);
  for (const char* bad : {"", "{}", "[]", R"({"args":"x","cwd":"/","token":""})",
                          R"({"args":[1],"cwd":"/","token":""})", R"({"args":[],"cwd":"/"})"})
    EXPECT_FALSE(decode_handover(bad)) << bad;
}

TEST(SingleInstance, ASecondLaunchHandsOverToTheFirst) {
  TempDir dir;
  auto first = claim_single_instance(dir.path(), "app", Handover{});
  ASSERT_TRUE(first);

  // The running instance takes the handover on its own thread, as its main loop would.
  auto taken = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) {
      if (auto h = first->accept_one()) return h;
      std::this_thread::sleep_for(10ms);
    }
    return std::optional<Handover>{};
  });
  const Handover mine{{"a", "b c"}, "/work", "startup-7"};
  EXPECT_FALSE(claim_single_instance(dir.path(), "app", mine, 2000ms));
  const auto got = taken.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, mine.args);
  EXPECT_EQ(got->cwd, "/work");
  EXPECT_EQ(got->activation_token, "startup-7");
}

TEST(SingleInstance, AnInstanceThatHoldsTheLockButNeverAnswersIsAnError) {
  TempDir dir;
  auto first = claim_single_instance(dir.path(), "app", Handover{});
  ASSERT_TRUE(first);
  EXPECT_THROW(claim_single_instance(dir.path(), "app", Handover{}, 300ms), Error);
}

TEST(SingleInstance, TheClaimPassesOnWhenTheFirstEndsAndAStaleSocketIsReplaced) {
  TempDir dir;
  {
    auto first = claim_single_instance(dir.path(), "app", Handover{});
    ASSERT_TRUE(first);
  }
  // A socket file left behind by a crash does not stop the next start.
  const auto stale = dir.path() / "app.sock";
  { std::ofstream(stale) << "x"; }
  auto next = claim_single_instance(dir.path(), "app", Handover{}, 500ms);
  ASSERT_TRUE(next);
  struct stat st {};
  ASSERT_EQ(::stat(stale.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(SingleInstance, ARuntimeFolderOthersCanWriteIsRefused) {
  TempDir dir;
  const auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_RUNTIME_DIR") return dir.path().string();
    return std::nullopt;
  };
  const auto folder = runtime_folder(env);
  EXPECT_EQ(folder, dir.path() / "tidewell");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(folder.c_str(), 0777);
  EXPECT_THROW(runtime_folder(env), Error);
}

}  // namespace
}  // namespace tw
