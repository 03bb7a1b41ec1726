/*
 * Drives the dispatcher as a page would: a command name and JSON arguments go in, and an answer
 * comes back through a callback. The DispatcherTest fixture binds a body to every declared
 * command; most echo the arguments they read, a few throw, and two wait for each other. That lets
 * the tests check argument reading, failure texts and concurrency without the real command bodies.
 * Other tests look at the command table, the shutdown of the worker pools and the text form of an
 * answer.
 */
#include "app/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <set>

#include "app/commands/asset_scope.hpp"
#include "app/commands/engine_state.hpp"
#include "base/error.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Holds the shared state that commands ask the shell for. The two flags let a test pretend that a
// state was never registered.
class Host : public CommandHost {
 public:
  AssetScope& asset_scope() override { return scope; }
  bool has_shared_state(SharedState which) const override {
    // Each value other than engine_state is answered by has_config_path.
    return which == SharedState::engine_state ? has_engine_state : has_config_path;
  }
  EngineState& engine_state() override { return engine; }
  const std::filesystem::path& registered_config_path() const override { return config_file; }
  AssetScope scope;
  bool has_engine_state = true;
  bool has_config_path = true;
  EngineState engine;
  std::filesystem::path config_file;
};

// Answers what it read, key by key, so a table can see every kind's reading.
ordered_json echo(const CommandSpec& spec, const CallArgs& args) {
  // An ordered object keeps the keys in the order they are inserted, here the declared order of
  // the parameters, and the expected texts depend on that.
  ordered_json out = ordered_json::object();
  for (const ParamSpec& p : spec.params) {
    switch (p.kind) {
      case ParamKind::text:
        out[std::string(p.key)] = args.text(p.key);
        break;
      case ParamKind::flag:
        out[std::string(p.key)] = args.flag(p.key);
        break;
      case ParamKind::number:
        out[std::string(p.key)] = args.number(p.key);
        break;
      // Both widths are read by whole(); the range that belongs to the kind is tested through
      // list_history, which has the smaller one, and get_logs.
      case ParamKind::optional_u32:
      case ParamKind::optional_u64:
        if (const auto v = args.whole(p.key))
          out[std::string(p.key)] = *v;
        else
          out[std::string(p.key)] = "none";
        break;
      case ParamKind::optional_text:
        out[std::string(p.key)] = args.optional_text(p.key).value_or("none");
        break;
      case ParamKind::settings:
        out[std::string(p.key)] = args.settings(p.key);
        break;
      case ParamKind::window:
        // Called only for its check: without a window the call fails here, and the result is not
        // used.
        args.window();
        out[std::string(p.key)] = "window";
        break;
      default:
        // The remaining kinds are filled in by the shell and not by the page, so there is no value
        // from the arguments to show.
        out[std::string(p.key)] = "shell";
    }
  }
  return out;
}

// Builds a table with a body for each declared command and a dispatcher over it. call() turns the
// callback into a plain return value, so a test reads like a function call.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    CommandTable table;
    for (const CommandSpec& spec : page_command_specs()) {
      if (spec.name == "remove_task") {
        // An Error with added context: its answer must show the whole chain, "outer: " before the
        // inner text.
        table.bind(spec.name, [](const CommandContext&, const CallArgs&) -> ordered_json {
          throw Error("任务不存在: x").context("outer");
        });
      } else if (spec.name == "list_templates") {
        // A standard exception of another type; its what() text becomes the answer.
        table.bind(spec.name, [](const CommandContext&, const CallArgs&) -> ordered_json {
          throw std::runtime_error("not an Error");
        });
      } else if (spec.name == "get_ai_settings") {
        // An int has no text to report, so the dispatcher has to answer with a general message
        // that names the command.
        table.bind(spec.name,
                   [](const CommandContext&, const CallArgs&) -> ordered_json { throw 42; });
      } else if (spec.name == "ai_generate_script" || spec.name == "test_ai_connection") {
        // Both asynchronous bodies wait until the other one runs too: only two calls running
        // at once can pass.
        table.bind(spec.name, [this, &spec](const CommandContext&, const CallArgs& args) {
          // The barrier opens for two arrivals. A single call to either command would block here
          // for good, so tests must always call the two together.
          meet.arrive_and_wait();
          return echo(spec, args);
        });
      } else {
        // The body keeps a reference to the spec, so the declared specs must live longer than the
        // dispatcher.
        table.bind(spec.name, [&spec](const CommandContext&, const CallArgs& args) {
          return echo(spec, args);
        });
      }
    }
    // Built last because it takes over the finished table; the optional stays empty until then.
    dispatcher.emplace(std::move(table), CommandContext{host, pools});
  }

  // Dispatches a command and blocks until it is answered. Nothing is returned when the dispatcher
  // does not know the name, in which case the callback is not waited for.
  std::optional<Answer> call(std::string command, json args,
                             std::shared_ptr<PageWindow> window = nullptr) {
    // Shared with the callback, which may run on a worker thread: the promise stays alive until
    // the callback is done with it, even if this function has already returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    if (!dispatcher->dispatch(PageCall{std::move(command), std::move(args), std::move(window),
                                       [promise](Answer a) { promise->set_value(std::move(a)); }}))
      return std::nullopt;
    return future.get();
  }

  // Members are destroyed in reverse order, so the dispatcher goes first, then the pools, and only
  // then the host and the barrier that command bodies use.
  std::barrier<> meet{2};
  Host host;
  CommandPools pools;
  std::optional<Dispatcher> dispatcher;
};

TEST(CommandTable, HoldsEachCommandOnce) {
  std::set<std::string_view> names;
  for (const CommandSpec& spec : page_command_specs())
    names.insert(spec.name);
  // The pages' twenty-seven; the one that reads the tasks' activity and the one that cancels an
  // AI request; the desktop program's own settings (read, write, and the page's look).
  EXPECT_EQ(names.size(), 32u);
  // As many entries as distinct names, so no name is declared twice.
  EXPECT_EQ(page_command_specs().size(), 32u);
  for (const char* added : {"get_task_activity", "cancel_ai_call", "get_desktop_settings",
                            "set_desktop_settings", "set_page_look"})
    EXPECT_TRUE(names.contains(added)) << added;
  // Collects the commands marked to run on the runtime. A new command with that mark must be added
  // to the expected set below.
  std::set<std::string_view> runtime;
  for (const CommandSpec& spec : page_command_specs())
    if (spec.runs_on == RunsOn::runtime) runtime.insert(spec.name);
  // Those that may wait long: on the file system, the network or a keyring prompt, or on a
  // file in the user's own folders that may be anything (the autostart entry).
  EXPECT_EQ(runtime,
            (std::set<std::string_view>{"run_task_now", "test_ai_connection", "ai_generate_script",
                                        "get_ai_settings", "save_ai_settings_cmd",
                                        "get_desktop_settings", "set_desktop_settings"}));
}

// Binding an undeclared name panics, and so does binding a name twice. The first "get_logs"
// passes, which shows that the repetition alone causes the second panic.
TEST(CommandTable, BindsOnlyDeclaredNamesOnce) {
  CommandTable table;
  const CommandBody body = [](const CommandContext&, const CallArgs&) { return ordered_json(); };
  EXPECT_THROW(table.bind("no_such_command", body), Panic);
  table.bind("get_logs", body);
  EXPECT_THROW(table.bind("get_logs", body), Panic);
}

// Sends each row through a full dispatch and compares the answer. Since the bodies echo what they
// read, a successful row shows the value after conversion and a failing one the exact message the
// page receives.
TEST_F(DispatcherTest, ReadsArgumentsByTheirKinds) {
  const std::string bad = "invalid argument ";
  struct Case {
    std::string command;
    json args;
    bool ok;
    std::string answer;  // the success value as JSON text, or the failure text
  };
  // Parameters are read in declared order and the first failure ends the reading: create_task with
  // only a name reports `watch`, although `output` is missing too. For whole numbers the rows sit
  // on the bounds: 4294967295 is the largest 32-bit value and passes, one more fails, and `lines`
  // goes up to 18446744073709551615. Fractions and numbers written as strings are refused.
  // resize_tray_menu fails on its window, which comes before width and height.
  const Case cases[] = {
      // Names match exactly.
      {"list_tasks", json::object(), true, R"({"app":"shell"})"},
      {"list_tasks", {{"anything", 1}}, true, R"({"app":"shell"})"},
      // Texts: missing, null, wrong kinds; the first parameter that fails is named.
      {"create_task",
       {{"name", "a"}, {"watch", "w"}},
       false,
       bad + "`output` of command `create_task`: missing key"},
      {"create_task",
       {{"name", "a"}},
       false,
       bad + "`watch` of command `create_task`: missing key"},
      {"create_task",
       {{"name", nullptr}, {"watch", "w"}, {"output", "o"}},
       false,
       bad + "`name` of command `create_task`: null, expected a string"},
      {"get_script",
       {{"name", 3}},
       false,
       bad + "`name` of command `get_script`: found the integer 3, expected a string"},
      {"get_script", {{"name", "n"}, {"other", "ignored"}}, true, R"({"name":"n"})"},
      {"get_script", json::array({"n"}), false,
       bad + "`name` of command `get_script`: the call carries an array in place of an object "
             "of arguments"},
      // Flags.
      {"set_task_enabled",
       {{"name", "n"}, {"enabled", "true"}},
       false,
       bad + "`enabled` of command `set_task_enabled`: found a string, expected a boolean"},
      {"set_task_enabled",
       {{"name", "n"}, {"enabled", 1}},
       false,
       bad + "`enabled` of command `set_task_enabled`: found the integer 1, expected a boolean"},
      {"set_task_enabled",
       {{"name", "n"}, {"enabled", false}},
       true,
       R"({"name":"n","enabled":false})"},
      // Optional whole numbers: missing, null, bounds, signs and fractions.
      {"list_history", json::object(), true, R"({"limit":"none","task":"none"})"},
      {"list_history",
       {{"limit", nullptr}, {"task", nullptr}},
       true,
       R"({"limit":"none","task":"none"})"},
      {"list_history", {{"limit", 0}, {"task", "t"}}, true, R"({"limit":0,"task":"t"})"},
      {"list_history", {{"limit", 4294967295u}}, true, R"({"limit":4294967295,"task":"none"})"},
      {"list_history",
       {{"limit", 4294967296u}},
       false,
       bad + "`limit` of command `list_history`: found the integer 4294967296, expected a whole "
             "number from 0 to 4294967295"},
      {"list_history",
       {{"limit", -1}},
       false,
       bad + "`limit` of command `list_history`: found the integer -1, expected a whole number "
             "from 0 to 4294967295"},
      {"list_history",
       {{"limit", 2.5}},
       false,
       bad + "`limit` of command `list_history`: found the number 2.5, expected a whole number "
             "from 0 to 4294967295"},
      {"list_history",
       {{"limit", "5"}},
       false,
       bad + "`limit` of command `list_history`: found a string, expected a whole number from 0 "
             "to 4294967295"},
      {"list_history",
       {{"task", false}},
       false,
       bad + "`task` of command `list_history`: found a boolean, expected a string"},
      {"get_logs", {{"lines", 18446744073709551615u}}, true, R"({"lines":18446744073709551615})"},
      {"get_logs",
       {{"lines", -3}},
       false,
       bad + "`lines` of command `get_logs`: found the integer -3, expected a whole number from "
             "0 to 18446744073709551615"},
      // Numbers take any JSON number.
      {"resize_tray_menu",
       {{"width", 210}, {"height", 140.5}},
       false,
       "command `resize_tray_menu` was not called from a window with a web view"},
      // Settings objects.
      {"save_ai_settings_cmd", {{"s", {{"api_key", "k"}}}}, true, R"({"s":{"api_key":"k"}})"},
      {"save_ai_settings_cmd",
       {{"s", "k"}},
       false,
       bad + "`s` of command `save_ai_settings_cmd`: found a string, expected struct AiSettings"},
      {"save_ai_settings_cmd",
       {{"s", nullptr}},
       false,
       bad + "`s` of command `save_ai_settings_cmd`: null, expected struct AiSettings"},
      // Shared state.
      {"set_paused", {{"paused", true}}, true, R"({"paused":true,"state":"shell"})"},
      // Failures of bodies: the whole chain; a stray exception still answers.
      {"remove_task", {{"name", "x"}}, false, "outer: 任务不存在: x"},
      {"list_templates", json::object(), false, "not an Error"},
      {"get_ai_settings", json::object(), false, "unexpected failure of command get_ai_settings"},
  };
  for (const Case& c : cases) {
    // Names the command and its arguments in a failure, since all rows share the same checks.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    if (c.ok) {
      // A success is compared as serialized JSON, which also fixes the order of the keys.
      EXPECT_EQ(answer->text(), c.answer);
    } else {
      // A failure is a JSON string; it is taken out of the JSON and compared without quotes and
      // escapes.
      ASSERT_TRUE(answer->value.is_string()) << answer->text();
      EXPECT_EQ(answer->value.get<std::string>(), c.answer);
    }
  }
}

// Names must match to the letter: other case, a trailing space, a missing last character and the
// empty name all leave the call unhandled. The correct spelling at the end shows that the command
// itself is bound.
TEST_F(DispatcherTest, LeavesUnknownNamesUnanswered) {
  for (const char* name : {"Get_status", "get_status ", "", "get_statu", "plugin:opener|open_url"})
    EXPECT_FALSE(call(name, json::object()).has_value()) << name;
  EXPECT_TRUE(call("get_status", json::object()).has_value());
}

TEST_F(DispatcherTest, ShellSuppliedParameters) {
  // A plain PageWindow is enough, because the body only asks whether a window is there.
  const auto with_window =
      call("resize_tray_menu", {{"width", 210}, {"height", 140.5}}, std::make_shared<PageWindow>());
  ASSERT_TRUE(with_window);
  EXPECT_TRUE(with_window->ok);
  // The integer 210 comes back as 210.0, since a number parameter is read as floating point
  // whatever form the page sent.
  EXPECT_EQ(with_window->text(), R"({"window":"window","width":210.0,"height":140.5})");

  // From here on the host reports the engine state as unregistered, and the failure names the
  // parameter and the command.
  host.has_engine_state = false;
  const auto missing = call("stop_engine", json::object());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->value, "state `state` of command `stop_engine` was never registered");
  // Parameters are read in order: ConfigPath comes first in start_engine.
  host.has_config_path = false;
  EXPECT_EQ(call("start_engine", json::object())->value,
            "state `cfgPath` of command `start_engine` was never registered");
}

// Each call runs on a thread of its own because call() blocks until its answer arrives. The two
// bodies meet at the barrier, so a dispatcher that ran them one after the other would leave this
// test hanging instead of failing a check.
TEST_F(DispatcherTest, TwoAsynchronousCallsRunAtOnce) {
  auto first = std::async(std::launch::async, [&] {
    return call("ai_generate_script", {{"name", "a"}, {"request", "one"}});
  });
  auto second =
      std::async(std::launch::async, [&] { return call("test_ai_connection", json::object()); });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a && b);
  // callId was not sent and is optional, so it is echoed as "none" and the call still succeeds.
  EXPECT_EQ(a->text(), R"({"name":"a","request":"one","callId":"none"})");
  EXPECT_EQ(b->text(), R"({"callId":"none"})");
}

// run_task_now belongs to the commands that run on the runtime. A failure to read its arguments
// must still reach the callback, or call() would wait forever.
TEST_F(DispatcherTest, AsynchronousArgumentFailureIsAnsweredToo) {
  const auto answer = call("run_task_now", {{"name", 1}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value,
            "invalid argument `name` of command `run_task_now`: found the integer 1, expected a "
            "string");
}

// The inner block ends the life of the pools while both jobs are still waiting. Their destruction
// must request a stop and wait for the jobs to finish, otherwise the count below would be too low
// or the block would never end.
TEST(CommandPools, GoingAwayStopsTheJobsThatWaitOnTheirToken) {
  std::atomic<int> ended{0};
  {
    CommandPools pools;
    // Counts one arrival for each job, so the pools are not torn down before both have started.
    std::latch waiting(2);
    // A job that waits until it is stopped, as a keyring call waits for a prompt's answer; one
    // on each pool.
    const auto wait_for_stop = [&] {
      // Mutex and condition are local to each job, so nobody can notify them. The predicate is
      // always false as well, which leaves the stop token as the only way out of the wait.
      std::mutex mutex;
      std::condition_variable_any stopped;
      std::unique_lock lock(mutex);
      waiting.count_down();
      // A stop requested between the count_down and this wait is not lost, because the wait checks
      // the token before it sleeps.
      stopped.wait(lock, pools.stop.get_token(), [] { return false; });
      ++ended;
    };
    pools.workers.post(wait_for_stop);
    pools.blocking.post(wait_for_stop);
    waiting.wait();
  }
  // Read after the block, when the pools are gone: 2 means that the job on each pool ran to its
  // end.
  EXPECT_EQ(ended.load(), 2);
}

// The byte 0xFF never occurs in UTF-8, and the JSON library throws on such a string by default.
// text() has to replace the byte by U+FFFD, which is EF BF BD in UTF-8, so that an answer can
// always be sent.
TEST(Answer, ReplacesIllFormedUtf8) {
  // The "b" is a separate literal because a hex escape takes every hex digit that follows, and
  // would read it as part of the number.
  const Answer answer{true, ordered_json(std::string("a\xff") + "b")};
  EXPECT_EQ(answer.text(),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace tw
