#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commands/command_host.hpp"
#include "app/commands/worker_pool.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

// How one parameter of a command is read. Page kinds come from the call's JSON object under
// their key; shell kinds are supplied by the shell.
enum class ParamKind {
  text,           // a JSON string
  flag,           // true or false
  optional_flag,  // missing or null (read as false), or true or false
  number,         // any JSON number, as a double
  optional_u32,   // missing or null, or a whole number 0..2^32-1
  optional_u64,   // missing or null, or a whole number 0..2^64-1
  optional_text,  // missing or null, or a JSON string
  settings,       // a JSON object or array, decoded by the command itself
  app_handle,     // the shell (always there)
  window,         // the calling window, which must have a web view
  engine_state,   // shared state, registered by the shell
  config_path,    // shared state, registered by the shell
};

struct ParamSpec {
  std::string_view key;
  ParamKind kind;
};

enum class RunsOn {
  main,     // on the thread that delivered the call, to its end
  runtime,  // on the command worker pool; the caller returns at once
};

// One row of the page command table.
struct CommandSpec {
  std::string_view name;
  std::vector<ParamSpec> params;
  RunsOn runs_on = RunsOn::main;
};

// Every command the pages may call, in one table.
std::span<const CommandSpec> page_command_specs();

// A value read for one parameter.
using ArgValue =
    std::variant<std::monostate, std::string, bool, double, std::optional<std::uint64_t>,
                 std::optional<std::string>, nlohmann::json>;

class PageWindow;

// The arguments of one call, read in the row's order, looked up by key. Asking for a key the
// row does not declare, or as another kind, is a fault of the program.
class CallArgs {
 public:
  CallArgs(const CommandSpec& spec, std::vector<ArgValue> values,
           std::shared_ptr<PageWindow> window);

  const std::string& text(std::string_view key) const;
  bool flag(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<std::uint64_t> whole(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  const nlohmann::json& settings(std::string_view key) const;
  PageWindow& window() const;

 private:
  const ArgValue& value(std::string_view key) const;

  const CommandSpec* spec_;
  std::vector<ArgValue> values_;
  std::shared_ptr<PageWindow> window_;
};

// What every command body may use.
struct CommandContext {
  CommandHost& host;
  CommandPools& pools;
  EnvLookup env = process_env;

  // Resolved afresh for every call, as the environment says now.
  std::filesystem::path data_dir() const { return tw::data_dir(env); }
};

// A body answers its success value, or throws Error whose whole chain is the failure text.
using CommandBody =
    std::function<nlohmann::ordered_json(const CommandContext& context, const CallArgs& args)>;

// The bodies bound to the table's rows. Each group of commands binds its own; a row without a
// body is not handled, as an unknown name.
class CommandTable {
 public:
  // Binds `body` to the row `name`; an unknown or already bound name is a fault.
  void bind(std::string_view name, CommandBody body);

  struct Entry {
    const CommandSpec* spec;
    CommandBody body;
  };
  // The row of exactly `name` when it has a body.
  const Entry* find(std::string_view name) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace tw
