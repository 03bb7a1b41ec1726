#include "tests/pagehost/shell_commands.hpp"

#include <algorithm>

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

void ShellCommands::script(const std::string& command, std::vector<Answer> answers) {
  if (!std::binary_search(kServedPluginCommands.begin(), kServedPluginCommands.end(), command))
    throw Error("the shell does not answer " + command + ", so no script of it applies");
  if (answers.empty()) throw Error("no answers given for " + command);
  std::lock_guard lock(mutex_);
  scripted_[command] = std::deque<Answer>(answers.begin(), answers.end());
}

void ShellCommands::reset() {
  std::lock_guard lock(mutex_);
  scripted_.clear();
  maximized_.clear();
}

Answer ShellCommands::answer(const std::string& window, const std::string& command,
                             const json& args) {
  {
    std::lock_guard lock(mutex_);
    const auto found = scripted_.find(command);
    if (found != scripted_.end()) {
      Answer next = found->second.front();
      if (found->second.size() > 1) found->second.pop_front();
      return next;
    }
  }
  try {
    return builtin(window, command, args);
  } catch (const Error& error) {
    return Answer{false, error.full()};
  }
}

Answer ShellCommands::builtin(const std::string& window, const std::string& command,
                              const json& args) {
  if (command == "plugin:app|name") return resolve(context_.identity.name);
  if (command == "plugin:app|version") return resolve(context_.configuration.version);
  if (command == "plugin:event|listen")
    return resolve(events_.listen(window, text_arg(args, "event", command)));
  if (command == "plugin:event|unlisten") {
    if (args.is_object() && args.contains("eventId") && args["eventId"].is_number_unsigned())
      events_.unlisten(window, args["eventId"].get<std::uint64_t>());
    return resolve(nullptr);
  }
  if (command == "plugin:opener|open_url") {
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
    if (!maximized_.erase(window)) maximized_.insert(window);
    return resolve(nullptr);
  }
  // A message box is acknowledged; a file dialog is cancelled; there is never an update.
  if (command == "plugin:dialog|message") return resolve(true);
  return resolve(nullptr);
}

}  // namespace tw::pagehost
