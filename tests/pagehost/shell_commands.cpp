/*
 * Answers plugin commands the way a desktop shell would, for a page run by a test. A call first
 * takes the next answer scripted for its command; only a command with no script falls through to
 * the built-in answers. Scripted events go out before their answer, which is then either sent or
 * parked until the test releases it. One mutex guards the scripts, the parked answers and the
 * window state. It is not held while a reply callback runs, since the mutex is not recursive and a
 * callback that came back into this object would deadlock.
 */
#include "tests/pagehost/shell_commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/config/permissions.hpp"
#include "base/error.hpp"

namespace tw::pagehost {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

Answer resolve(ordered_json value) {
  return Answer{true, std::move(value)};
}

std::string text_arg(const json& args, const char* key, const std::string& command) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    throw Error("invalid args `" + std::string(key) + "` for command `" + command +
                "`: expected a string");
  return args[key].get<std::string>();
}

}  // namespace

ShellCommands::ShellCommands(const AppContext& context, EventStreams& events)
    : context_(context), events_(events) {}

void ShellCommands::script(const std::string& command, std::vector<ScriptedAnswer> answers) {
  // The binary search needs the command table to be in sorted order; an entry out of place could
  // be missed and its script refused.
  if (!std::binary_search(kServedPluginCommands.begin(), kServedPluginCommands.end(), command))
    throw Error("the shell does not answer " + command + ", so no script of it applies");
  // An empty queue must not get in, because answer() takes the front of any queue it finds.
  if (answers.empty()) throw Error("no answers given for " + command);
  std::lock_guard lock(mutex_);
  scripted_[command] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
}

bool ShellCommands::release(const std::string& command) {
  std::pair<Answer, std::function<void(Answer)>> held;
  {
    std::lock_guard lock(mutex_);
    const auto found = held_.find(command);
    if (found == held_.end() || found->second.empty()) return false;
    // Moved out under the lock and called after it, so two releases cannot send the same answer.
    held = std::move(found->second.front());
    found->second.pop_front();
  }
  held.second(std::move(held.first));
  return true;
}

void ShellCommands::reset() {
  decltype(held_) held;
  {
    std::lock_guard lock(mutex_);
    scripted_.clear();
    maximized_.clear();
    // Swapping empties the member in one step, so the failing replies below run on a local copy
    // without the lock.
    held.swap(held_);
  }
  for (auto& [command, calls] : held)
    for (auto& call : calls)
      call.second(Answer{false, "the host was reset before " + command + " was released"});
}

void ShellCommands::answer(const std::string& window, const std::string& command, const json& args,
                           std::function<void(Answer)> reply) {
  std::optional<ScriptedAnswer> next;
  {
    std::lock_guard lock(mutex_);
    const auto found = scripted_.find(command);
    if (found != scripted_.end()) {
      next = found->second.front();
      // The last answer stays in the queue: with A and B scripted, calls get A, B, B and so on.
      if (found->second.size() > 1) found->second.pop_front();
    }
  }
  if (!next) {
    try {
      return reply(builtin(window, command, args));
    } catch (const Error& error) {
      return reply(Answer{false, error.full()});
    }
  }
  for (const auto& [event, payload] : next->events) {
    const json message = {{"event", event}, {"payload", payload}};
    // Invalid UTF-8 in a payload is replaced, where the default dump would throw.
    events_.emit(event, message.dump(-1, ' ', false, json::error_handler_t::replace), window);
  }
  if (!next->hold) return reply(std::move(next->answer));
  std::lock_guard lock(mutex_);
  held_[command].emplace_back(std::move(next->answer), std::move(reply));
}

Answer ShellCommands::builtin(const std::string& window, const std::string& command,
                              const json& args) {
  if (command == "plugin:app|name") return resolve(context_.identity.name);
  if (command == "plugin:app|version") return resolve(context_.configuration.version);
  if (command == "plugin:event|listen")
    return resolve(events_.listen(window, text_arg(args, "event", command)));
  if (command == "plugin:event|unlisten") {
    // A missing or unsuitable id is passed over, and the call still resolves with null.
    if (args.is_object() && args.contains("eventId") && args["eventId"].is_number_unsigned())
      events_.unlisten(window, args["eventId"].get<std::uint64_t>());
    return resolve(nullptr);
  }
  if (command == "plugin:opener|open_url") {
    // No URL is opened here; the check's only effect on the answer is by throwing, which answer()
    // turns into a failed reply for an Error.
    check_open_url(context_.permissions, text_arg(args, "url", command));
    return resolve(nullptr);
  }
  if (command == "plugin:window|is_maximized") {
    std::lock_guard lock(mutex_);
    return resolve(maximized_.contains(window));
  }
  if (command == "plugin:window|toggle_maximize" ||
      command == "plugin:window|internal_toggle_maximize") {
    std::lock_guard lock(mutex_);
    // erase returns 0 when the window was not in the set, so the first toggle adds it and the next
    // removes it.
    if (!maximized_.erase(window)) maximized_.insert(window);
    return resolve(nullptr);
  }
  // A message box is acknowledged; a file dialog is cancelled; there is never an update.
  if (command == "plugin:dialog|message") return resolve(true);
  return resolve(nullptr);
}

}  // namespace tw::pagehost
