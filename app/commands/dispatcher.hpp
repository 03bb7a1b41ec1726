#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_host.hpp"
#include "app/commands/command_table.hpp"

namespace tw {

// The answer to one page call: resolve with `value`, or reject with it (a JSON string).
struct Answer {
  bool ok = false;
  nlohmann::ordered_json value;

  // The value as JSON text; ill-formed UTF-8 inside strings is replaced.
  std::string text() const;
};

// One call of a page, as the shell hands it over.
struct PageCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  // The calling window when it has a web view; null otherwise.
  std::shared_ptr<PageWindow> window;
  // Called exactly once for every handled call; from a pool thread for the asynchronous
  // commands, so the shell carries it back to its own thread.
  std::function<void(Answer)> answer;
};

// The shell's invalid-argument message: the command, the key and the reason.
std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view reason);

// Reads a call's parameters by the row's kinds, in order. Throws Error with the first
// parameter that cannot be read.
std::vector<ArgValue> read_arguments(const CommandSpec& spec, const nlohmann::json& args,
                                     const PageWindow* window, const CommandHost& host);

// Receives every page call the shell does not route to a plugin.
class Dispatcher {
 public:
  Dispatcher(CommandTable table, CommandContext context);

  // False for a name the table does not handle: the call is left unanswered and the shell
  // rejects it itself. Otherwise the call is answered, at once for the commands that run on
  // the calling thread, later from the worker pool for the others.
  bool dispatch(PageCall call);

 private:
  struct Shared {
    CommandTable table;
    CommandContext context;
  };
  std::shared_ptr<const Shared> shared_;
};

}  // namespace tw
