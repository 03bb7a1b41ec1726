/*
 * Carries a page call from its name and JSON arguments to a single answer. dispatch() finds the
 * bound row, then run_call() reads the arguments by the row's kinds, runs the body and answers
 * with its value or a failure text, on the calling thread or on a worker. An argument that cannot
 * be read throws Error, which ends the call before its body runs. The table and the context sit in
 * one constant object, shared between the dispatcher and its posted jobs.
 */
#include "app/commands/dispatcher.hpp"

#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "core/log/log.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

using nlohmann::json;

// Words for the "found ..." half of an argument error. Numbers carry their value, so that a range
// error shows what was sent, as in "the integer -1".
std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "the integer " + value.dump();
    case json::value_t::number_float:
      return "the number " + value.dump();
    default:
      return "a value of another kind";
  }
}

std::string expected(ParamKind kind) {
  switch (kind) {
    case ParamKind::text:
    case ParamKind::optional_text:
      return "a string";
    case ParamKind::flag:
    case ParamKind::optional_flag:
      return "a boolean";
    case ParamKind::number:
      return "a number";
    case ParamKind::optional_u32:
      return "a whole number from 0 to 4294967295";
    case ParamKind::optional_u64:
      return "a whole number from 0 to 18446744073709551615";
    case ParamKind::settings:
      return "struct AiSettings";
    default:
      return "a value";
  }
}

bool is_optional(ParamKind kind) {
  return kind == ParamKind::optional_u32 || kind == ParamKind::optional_u64 ||
         kind == ParamKind::optional_text || kind == ParamKind::optional_flag;
}

// nlohmann keeps parsed integers from 0 up as unsigned and negative ones as signed.
// is_number_integer() is true for both, so the unsigned test comes first. With max 4294967295,
// that number passes while 4294967296 and -1 give nothing. A float such as 3.0 matches neither
// branch and is refused too.
std::optional<std::uint64_t> read_whole(const json& value, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= max) return v;
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

ArgValue read_page_value(const CommandSpec& spec, const ParamSpec& param, const json& args) {
  // fail throws, and so does wrong below, which calls it. The code after either call therefore
  // runs just when the check passed, and found is not read when the key is missing.
  const auto fail = [&](const std::string& reason) {
    throw Error(invalid_argument_message(spec.name, param.key, reason));
  };
  if (!args.is_object())
    fail("the call carries " + type_name(args) + " in place of an object of arguments");
  const auto found = args.find(std::string(param.key));
  if (found == args.end() || found->is_null()) {
    // What is stored must be the alternative that the matching CallArgs accessor asks for: an
    // empty optional string, a plain false, or an empty optional number. The general test comes
    // last because it is true for all four optional kinds.
    if (param.kind == ParamKind::optional_text) return std::optional<std::string>();
    if (param.kind == ParamKind::optional_flag) return false;
    if (is_optional(param.kind)) return std::optional<std::uint64_t>();
    fail(found == args.end() ? "missing key" : "null, expected " + expected(param.kind));
  }
  const json& value = *found;
  const auto wrong = [&] {
    fail("found " + type_name(value) + ", expected " + expected(param.kind));
  };
  switch (param.kind) {
    case ParamKind::text:
      if (!value.is_string()) wrong();
      return value.get<std::string>();
    case ParamKind::optional_text:
      if (!value.is_string()) wrong();
      return std::optional<std::string>(value.get<std::string>());
    case ParamKind::flag:
    case ParamKind::optional_flag:
      if (!value.is_boolean()) wrong();
      return value.get<bool>();
    case ParamKind::number:
      if (!value.is_number()) wrong();
      return value.get<double>();
    case ParamKind::optional_u32:
    case ParamKind::optional_u64: {
      const std::uint64_t max = param.kind == ParamKind::optional_u32
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : std::numeric_limits<std::uint64_t>::max();
      const auto whole = read_whole(value, max);
      if (!whole) wrong();
      return std::optional<std::uint64_t>(*whole);
    }
    case ParamKind::settings:
      if (!value.is_object() && !value.is_array()) wrong();
      return value;
    default:
      panic("not a page parameter");
  }
}

void answer_failure(const PageCall& call, std::string message) {
  call.answer(Answer{false, nlohmann::ordered_json(std::move(message))});
}

// Reads the arguments, runs the body and answers; every outcome answers exactly once.
void run_call(const CommandTable::Entry& entry, const CommandContext& context,
              const PageCall& call) {
  // Declared outside the try block, and as an optional, because CallArgs has no default
  // constructor and the body needs it after the reading has succeeded.
  std::optional<CallArgs> args;
  try {
    args.emplace(*entry.spec,
                 read_arguments(*entry.spec, call.args, call.window.get(), context.host),
                 call.window);
  } catch (const Error& e) {
    answer_failure(call, e.full());
    return;
  }
  nlohmann::ordered_json value;
  try {
    // An exception that got past these handlers would leave the page without an answer, so they
    // end in a catch-all. Error is an expected failure and is answered without being logged here.
    value = entry.body(context, *args);
  } catch (const Error& e) {
    answer_failure(call, e.full());
    return;
  } catch (const std::exception& e) {
    // A fault of the program: logged as one, and the page still gets its answer.
    log_panic(std::current_exception(), std::source_location::current());
    answer_failure(call, e.what());
    return;
  } catch (...) {
    log_panic(std::current_exception(), std::source_location::current());
    answer_failure(call, "unexpected failure of command " + call.command);
    return;
  }
  // Stands outside the try blocks: if answer itself threw inside one, a handler would answer the
  // same call a second time.
  call.answer(Answer{true, std::move(value)});
}

}  // namespace

std::string Answer::text() const {
  // The indent of -1 gives compact text on one line. With the default error handler, dump() would
  // throw on ill-formed UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` of command `" + std::string(command) +
         "`: " + std::string(reason);
}

// A call of "set_paused" with {"paused": true} gives two values: true, then an empty one for
// "state", provided the host has the engine state registered.
std::vector<ArgValue> read_arguments(const CommandSpec& spec, const json& args,
                                     const PageWindow* window, const CommandHost& host) {
  std::vector<ArgValue> values;
  values.reserve(spec.params.size());
  for (const ParamSpec& param : spec.params) {
    switch (param.kind) {
      case ParamKind::app_handle:
        // The empty value keeps the list in step with spec.params, because CallArgs finds a value
        // by its parameter's position.
        values.emplace_back();
        break;
      case ParamKind::window:
        if (window == nullptr)
          throw Error("command `" + std::string(spec.name) +
                      "` was not called from a window with a web view");
        values.emplace_back();
        break;
      case ParamKind::engine_state:
      case ParamKind::config_path:
        if (!host.has_shared_state(param.kind == ParamKind::engine_state
                                       ? SharedState::engine_state
                                       : SharedState::config_path))
          throw Error("state `" + std::string(param.key) + "` of command `" +
                      std::string(spec.name) + "` was never registered");
        values.emplace_back();
        break;
      default:
        values.push_back(read_page_value(spec, param, args));
    }
  }
  return values;
}

Dispatcher::Dispatcher(CommandTable table, CommandContext context)
    : shared_(std::make_shared<const Shared>(Shared{std::move(table), std::move(context)})) {}

bool Dispatcher::dispatch(PageCall call) {
  // The entry points into the shared table, which does not change after construction, so the
  // pointer holds as long as shared_ or a job's copy of it.
  const CommandTable::Entry* entry = shared_->table.find(call.command);
  if (entry == nullptr) return false;
  if (entry->spec->runs_on == RunsOn::main) {
    // The body runs to its end inside dispatch(), so answer has already been called when this
    // returns true.
    run_call(*entry, shared_->context, call);
    return true;
  }
  // The job keeps the table alive, so a call in flight outlives the dispatcher safely.
  shared_->context.pools.workers.post([shared = shared_, entry, call = std::move(call)] {
    run_call(*entry, shared->context, call);
  });
  return true;
}

}  // namespace tw
