#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/config/app_context.hpp"
#include "tests/pagehost/event_streams.hpp"

namespace tw::pagehost {

// One scripted answer: the events sent to the calling window first, in order, then the
// answer, at once or, when held, once the test releases it (so a test can look at the page
// between the events and the answer).
struct ScriptedAnswer {
  Answer answer;
  std::vector<std::pair<std::string, nlohmann::json>> events;  // event name, payload
  bool hold = false;
};

// The plugin commands the desktop shell answers itself, played by the host: answers a test
// scripted first, otherwise what a shell with no screen would answer (no dialog choice, no
// update, the window state the page itself changed).
class ShellCommands {
 public:
  ShellCommands(const AppContext& context, EventStreams& events);

  // Answers a granted plugin command from `window` through `reply`, now or when released.
  void answer(const std::string& window, const std::string& command, const nlohmann::json& args,
              std::function<void(Answer)> reply);

  // Replaces the scripted answers of `command`: given in turn, the last one for good.
  // Throws tw::Error for a name the shell does not answer, since no script of it could apply.
  void script(const std::string& command, std::vector<ScriptedAnswer> answers);

  // Gives the oldest held answer of `command`; false when none is held.
  bool release(const std::string& command);

  // Drops every scripted answer and the window state; held calls fail.
  void reset();

 private:
  Answer builtin(const std::string& window, const std::string& command, const nlohmann::json& args);

  const AppContext& context_;
  EventStreams& events_;
  std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripted_;
  std::map<std::string, std::deque<std::pair<Answer, std::function<void(Answer)>>>> held_;
  std::set<std::string> maximized_;
};

}  // namespace tw::pagehost
