#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/config/app_context.hpp"
#include "tests/pagehost/event_streams.hpp"

namespace tw::pagehost {

// The plugin commands the desktop shell answers itself, played by the host: answers a test
// scripted first, otherwise what a shell with no screen would answer (no dialog choice, no
// update, the window state the page itself changed).
class ShellCommands {
 public:
  ShellCommands(const AppContext& context, EventStreams& events);

  // The answer to a granted plugin command from `window`.
  Answer answer(const std::string& window, const std::string& command, const nlohmann::json& args);

  // Replaces the scripted answers of `command`: given in turn, the last one for good.
  // Throws tw::Error for a name the shell does not answer, since no script of it could apply.
  void script(const std::string& command, std::vector<Answer> answers);

  // Drops every scripted answer and the window state.
  void reset();

 private:
  Answer builtin(const std::string& window, const std::string& command, const nlohmann::json& args);

  const AppContext& context_;
  EventStreams& events_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> scripted_;
  std::set<std::string> maximized_;
};

}  // namespace tw::pagehost
