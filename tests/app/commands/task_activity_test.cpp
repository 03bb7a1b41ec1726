#include "app/commands/task_activity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "app/commands/activity_events.hpp"
#include "base/error.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

// A clock at `*now`, eight hours east of UTC, which the test moves.
LogClock movable_clock(const LogTime* now) {
  return LogClock{[now] { return *now; }, [](LogTime) { return std::optional<seconds>(8h); }};
}

Task task_named(std::string name) {
  Task task;
  task.name = std::move(name);
  return task;
}

class Activity : public ::testing::Test {
 protected:
  Activity() : db_(open_history(db_path(), options())), activity_(movable_clock(&now_)) {}

  fs::path db_path() const { return dir_.path() / "history.db"; }
  HistoryOptions options() {
    HistoryOptions o;
    o.clock = movable_clock(&now_);
    o.on_insert = [this](const HistoryRow& row) {
      if (telling_) activity_.row_written(row);
    };
    return o;
  }
  void write(const std::string& task, const char* status) {
    insert_history(*db_, task_named(task), "/in/x.png", "", 1, 0, status, "");
  }
  std::map<std::string, TaskCounts> counts() { return activity_.counts(db_path()); }

  // 20:00 at +08:00 on June 1.
  LogTime now_ = sys_days{2025y / June / 1} + 12h;
  TempDir dir_;
  std::shared_ptr<HistoryDb> db_;
  TaskActivity activity_;
  bool telling_ = true;
};

TEST_F(Activity, TodaysOutcomesAreReadOnceThenFollowed) {
  // Written before the first look, and told too: the reading counts them, and only once.
  write("a", "ok");
  write("a", "fail");
  EXPECT_EQ(counts(), (std::map<std::string, TaskCounts>{{"a", {.done = 1, .failed = 1}}}));
  write("a", "ok");
  write("b", "fail");
  EXPECT_EQ(counts(), (std::map<std::string, TaskCounts>{{"a", {.done = 2, .failed = 1}},
                                                         {"b", {.failed = 1}}}));
  // Another writer's row is seen at the next reading only, which comes with the next day.
  telling_ = false;
  write("c", "ok");
  telling_ = true;
  EXPECT_FALSE(counts().contains("c"));

  // Past midnight the day's first row starts the count again.
  now_ += 4h;
  write("a", "ok");
  EXPECT_EQ(counts(), (std::map<std::string, TaskCounts>{{"a", {.done = 1}}}));
  // A row stamped with the day before, arriving late, is not today's.
  HistoryRow late{"2025-06-01 23:59:59+08:00", "a", "/in/y.png", "", 1, 0, "ok", ""};
  late.id = 1000;
  activity_.row_written(late);
  EXPECT_EQ(counts(), (std::map<std::string, TaskCounts>{{"a", {.done = 1}}}));
}

TEST_F(Activity, TheDayTurnsEvenWithoutARow) {
  write("a", "ok");
  EXPECT_EQ(counts().at("a").done, 1u);
  now_ += 24h;
  EXPECT_TRUE(counts().empty());
}

TEST_F(Activity, WaitingAndWorkingAddUpFromEverySource) {
  activity_.engine_waiting({{"a", 3}, {"b", 1}});
  activity_.run_waiting("a", 2);
  activity_.working("a", true);
  activity_.working("a", true);
  activity_.working("b", true);
  EXPECT_EQ(counts(), (std::map<std::string, TaskCounts>{{"a", {.waiting = 5, .working = 2}},
                                                         {"b", {.waiting = 1, .working = 1}}}));
  activity_.engine_waiting({});
  activity_.run_waiting("a", 0);
  activity_.working("a", false);
  activity_.working("a", false);
  activity_.working("b", false);
  // A stray end of work counts nothing below zero; a task with nothing is left out.
  activity_.working("b", false);
  EXPECT_TRUE(counts().empty());
  activity_.working("b", true);
  EXPECT_EQ(counts(), (std::map<std::string, TaskCounts>{{"b", {.working = 1}}}));
}

TEST_F(Activity, EveryChangeIsToldAndRowsAreTakenOnce) {
  int told = 0;
  activity_.listen([&] { ++told; });
  write("a", "ok");
  activity_.working("a", true);
  activity_.engine_waiting({{"a", 1}});
  activity_.run_waiting("a", 1);
  EXPECT_EQ(told, 4);
  const auto rows = activity_.take_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].task, "a");
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_TRUE(activity_.take_rows().empty());
  activity_.listen(nullptr);
  write("a", "ok");
  EXPECT_EQ(told, 4);
}

TEST_F(Activity, AnUnreadableHistoryFailsTheCount) {
  fs::remove(db_path());
  fs::create_directories(db_path() / "in-the-way");
  EXPECT_THROW(activity_.counts(db_path() / "in-the-way"), Error);
}

// The sendings: gathered until the pages' thread takes them, the rows first, the counts only
// when they changed.
TEST(ActivityEventsTest, GathersChangesIntoOneSendingOnThePagesThread) {
  TempDir dir;
  auto activity = std::make_shared<TaskActivity>();
  std::vector<std::function<void()>> posted;
  std::vector<std::pair<std::string, std::string>> sent;
  auto events = ActivityEvents::start(ActivityEvents::Setup{
      .activity = activity,
      .post = [&](std::function<void()> job) { posted.push_back(std::move(job)); },
      .emit = [&](std::string_view event,
                  const ordered_json& payload) { sent.emplace_back(event, payload.dump()); },
      .history_db = [&] { return dir.path() / "history.db"; },
  });
  HistoryRow row{"2025-06-01 20:00:00+08:00", "a", "/in/x.png", "", 5, 0, "fail", "bad"};
  row.id = 7;
  activity->row_written(row);
  activity->working("a", true);
  activity->engine_waiting({{"a", 2}});
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "history-added");
  EXPECT_EQ(ordered_json::parse(sent[0].second)["rows"][0]["id"], 7);
  EXPECT_EQ(ordered_json::parse(sent[0].second)["rows"][0]["original"], "/in/x.png");
  EXPECT_EQ(sent[1], (std::pair<std::string, std::string>{
                         "task-activity",
                         R"({"tasks":{"a":{"done":0,"failed":0,"waiting":2,"working":1}}})"}));

  // A change that leaves the counts as they were sends nothing.
  activity->engine_waiting({{"a", 2}});
  ASSERT_EQ(posted.size(), 2u);
  posted[1]();
  EXPECT_EQ(sent.size(), 2u);

  events->stop();
  activity->working("a", false);
  EXPECT_EQ(posted.size(), 2u);
}

class ActivityCommand : public CommandTest {};

TEST_F(ActivityCommand, CountsTodayFromTheHistoryWithoutAFollower) {
  EXPECT_EQ(ok("get_task_activity"), (ordered_json{{"tasks", ordered_json::object()}}));
  const auto db = open_history(data() / "history.db");
  insert_history(*db, task_named("a"), "/in/x.png", "", 1, 0, "fail", "e");
  EXPECT_EQ(ok("get_task_activity").dump(),
            R"({"tasks":{"a":{"done":0,"failed":1,"waiting":0,"working":0}}})");
}

}  // namespace
}  // namespace tw
