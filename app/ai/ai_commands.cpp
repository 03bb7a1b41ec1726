/*
 * Binds the page's AI commands to functions that read and save the settings, test the chat service
 * and have it write a script. Handlers that touch the settings first build an AiCommandPlace, the
 * data directory with a key protector. The two chat commands run inside cancellable, which enters
 * them in AiCalls and gives one stop token to both the key protector and the exchange, so a single
 * cancel ends whichever is waiting. cancel_ai_call finds them through the same registry. Failures
 * reach the page as the text of an Error.
 */
#include "app/ai/ai_commands.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string_view>

#include "app/ai/ai_calls.hpp"
#include "app/ai/ai_settings.hpp"
#include "app/ai/llm_chat.hpp"
#include "app/ai/master_key_file.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/task_commands.hpp"
#include "app/commands/worker_pool.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/script/script_vm.hpp"
#include "core/store/task_files.hpp"
#include "core/store/task_store.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kConnectionTestSeconds = 10;
constexpr std::uint64_t kGenerationSeconds = 60;

}  // namespace

namespace {

// The page has no separate name for a lost key: it comes out as "none", just like a key that was
// never stored.
const char* status_name(KeyStatus status) {
  switch (status) {
    case KeyStatus::readable:
      return "readable";
    case KeyStatus::keyring:
      return "keyring";
    case KeyStatus::file:
      return "file";
    case KeyStatus::locked:
      return "locked";
    case KeyStatus::none:
    case KeyStatus::lost:
      break;
  }
  return "none";
}

// The settings a chat command uses: the key is needed, so a locked keyring is asked to unlock.
AiSettings settings_in_use(const AiCommandPlace& place) {
  StoredAiSettings stored = read_ai_settings(place.data_dir, place.protector, true);
  // With this status the api_key field holds the stored text and not the key; throwing here keeps
  // that text from going out to the service as if it were one.
  if (stored.key_status == KeyStatus::locked) throw Error(kKeyLockedText);
  return std::move(stored.settings);
}

}  // namespace

nlohmann::ordered_json get_ai_settings(const AiCommandPlace& place) {
  const StoredAiSettings stored = read_ai_settings(place.data_dir, place.protector, false);
  nlohmann::ordered_json out = ai_settings_to_json(stored.settings);
  out["key_status"] = status_name(stored.key_status);
  // "key_file" is left out when the protector has no master key directory, so a reader must not
  // count on it whenever the status is "file".
  if (stored.key_status == KeyStatus::file && place.protector.master_key_dir())
    out["key_file"] = path_to_text(*place.protector.master_key_dir() / kMasterKeyFileName);
  return out;
}

void save_ai_settings_from_page(const AiCommandPlace& place, const nlohmann::json& s) {
  AiSettings settings;
  try {
    settings = ai_settings_from_json(s);
  } catch (const Error& e) {
    // A value of the wrong shape is reworded as a complaint about argument `s`. The save stands
    // outside the try, so its failure keeps its own text.
    throw Error(invalid_argument_message("save_ai_settings_cmd", "s", e.full()));
  }
  save_ai_settings(place.data_dir, settings, place.protector);
}

std::string read_ai_prompt(const fs::path& data_dir, const std::string& name) {
  // Looked up outside the try on purpose: a bad or unknown task name must fail, and only a guide
  // that cannot be read falls back to the built-in one.
  const fs::path dir = task_dir(data_dir, name);
  try {
    return read_text_file(dir / kAiPromptName);
  } catch (const Error&) {
    return std::string(ai_prompt_guide());
  }
}

std::string test_ai_connection(const AiCommandPlace& place, std::stop_token stop) {
  return llm_chat(settings_in_use(place), kEchoSystemText, kEchoUserText, kConnectionTestSeconds,
                  std::move(stop));
}

std::string ai_generate_script(const AiCommandPlace& place, const std::string& name,
                               const std::string& request, std::stop_token stop) {
  const AiSettings settings = settings_in_use(place);
  // Comes after settings_in_use, so a locked keyring is reported as locked and not as a missing
  // key, and before any task file is read or request sent. A key of white space alone counts as
  // missing.
  if (trim_white_space(settings.api_key).empty()) throw Error(kMissingKeyText);
  const std::string system = read_ai_prompt(place.data_dir, name) + kGenerationRequirement;
  std::string script;
  try {
    script = read_task_script(place.data_dir, name);
  } catch (const Error&) {
    // A missing or unreadable script is sent as an empty one.
  }
  const std::string user = "【当前脚本】\n" + script + "\n\n【需求】\n" + request;
  std::string reply = llm_chat(settings, system, user, kGenerationSeconds, std::move(stop));
  try {
    // The reply must compile before it is returned. When it does not, the error text carries the
    // whole reply after kContentSeparator, so the page still receives what was generated.
    compile_script(reply);
  } catch (const Error& e) {
    throw Error("生成内容未通过校验: " + e.full() + kContentSeparator + reply);
  }
  return reply;
}

namespace {

AiCommandPlace place_of(const CommandContext& context, std::stop_token stop) {
  return AiCommandPlace{context.data_dir(), KeyProtector::for_user(context.env, std::move(stop))};
}

// For the commands that do not run through cancellable: only the pools' stop can end their wait on
// the keyring.
AiCommandPlace place_of(const CommandContext& context) {
  return place_of(context, context.pools.stop.get_token());
}

// Runs `body` as a request the page may cancel by its `callId`; it stops too when the pools go.
// A keyring prompt it waits on is dismissed by either, and whatever failed then, the page hears
// that the request was cancelled.
template <class Body>
nlohmann::ordered_json cancellable(const CommandContext& context, const CallArgs& args,
                                   Body&& body) {
  // Declared outside the try so that it is still alive in the handler below, which asks its token.
  // Without a `callId` the id is empty, and only the pools' stop can end the request.
  const AiCalls::Call call = AiCalls::instance().begin(args.optional_text("callId").value_or(""),
                                                       context.pools.stop.get_token());
  try {
    return nlohmann::ordered_json(body(call.token()));
  } catch (const Error&) {
    if (call.token().stop_requested()) throw Error("AI 请求已取消");
    throw;
  }
}

}  // namespace

void register_ai_commands(CommandTable& table) {
  table.bind("get_ai_settings", [](const CommandContext& context, const CallArgs&) {
    return get_ai_settings(place_of(context));
  });
  table.bind("save_ai_settings_cmd", [](const CommandContext& context, const CallArgs& args) {
    save_ai_settings_from_page(place_of(context), args.settings("s"));
    return nlohmann::ordered_json();
  });
  table.bind("get_ai_prompt", [](const CommandContext& context, const CallArgs& args) {
    return nlohmann::ordered_json(read_ai_prompt(context.data_dir(), args.text("name")));
  });
  table.bind("test_ai_connection", [](const CommandContext& context, const CallArgs& args) {
    // Capturing by reference is sound because cancellable runs the body before it returns. The
    // place is built inside the body, as its protector needs the call's own token.
    return cancellable(context, args, [&](std::stop_token stop) {
      return test_ai_connection(place_of(context, stop), stop);
    });
  });
  table.bind("ai_generate_script", [](const CommandContext& context, const CallArgs& args) {
    return cancellable(context, args, [&](std::stop_token stop) {
      return ai_generate_script(place_of(context, stop), args.text("name"), args.text("request"),
                                stop);
    });
  });
  // Only requests the stop and returns without waiting; the cancelled command then ends with its
  // own error.
  table.bind("cancel_ai_call", [](const CommandContext&, const CallArgs& args) {
    AiCalls::instance().cancel(args.text("callId"));
    return nlohmann::ordered_json();
  });
}

}  // namespace tw
