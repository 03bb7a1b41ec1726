#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "app/ai/key_protector.hpp"
#include "app/commands/command_table.hpp"

namespace tw {

// Where the AI commands find their settings and tasks.
struct AiCommandPlace {
  std::filesystem::path data_dir;
  KeyProtector protector;
};

// The connection test's fixed exchange and the generation's texts.
inline constexpr const char* kEchoSystemText = "你是回声服务器";
inline constexpr const char* kEchoUserText = "ping";
inline constexpr const char* kGenerationRequirement =
    "\n\n额外要求：只输出 Lua 代码本身，不要 markdown 围栏，不要解释文字。";
inline constexpr const char* kMissingKeyText = "请先在设置中配置 API 密钥";
inline constexpr const char* kContentSeparator = "\n---生成内容---\n";
// A chat command needs the key, and it is stored where it cannot be read now.
inline constexpr const char* kKeyLockedText =
    "The stored API key cannot be read: the keyring that holds its master key is locked or not "
    "available";

// The settings as the page reads them, the key in the clear, and after the four settings where
// the key stands ("key_status": "none", "readable", "keyring", "file" or "locked") and, for
// "file", the master key's file ("key_file"). A key stored but unreadable now (its keyring is
// locked) is its stored text, which saved back keeps it; the keyring is never asked to unlock
// here. Fails only when stopped.
nlohmann::ordered_json get_ai_settings(const AiCommandPlace& place);

// Stores the settings the page sent (see ai_settings_from_json). Throws Error: the dispatcher's
// argument message for a value of the wrong shape, or the save's failure.
void save_ai_settings_from_page(const AiCommandPlace& place, const nlohmann::json& s);

// The task's `AI_PROMPT.md` as it stands, or the built-in Chinese guide when it cannot be read.
// Throws the task lookup's Error (a name-rule text, or "任务不存在: {name}").
std::string read_ai_prompt(const std::filesystem::path& data_dir, const std::string& name);

// One fixed exchange with the configured service; the reply, or Error with the failure text.
// `stop` ends it early.
std::string test_ai_connection(const AiCommandPlace& place, std::stop_token stop = {});

// A new script for task `name` written by the configured service from the task's guide, its
// current script and `request`, checked in the sandbox. Writes nothing. Throws Error whose
// text is the page's failure text. `stop` ends the exchange early.
std::string ai_generate_script(const AiCommandPlace& place, const std::string& name,
                               const std::string& request, std::stop_token stop = {});

// get_ai_prompt, cancel_ai_call; and on the worker pool get_ai_settings, save_ai_settings_cmd
// (both may wait on the keyring), test_ai_connection and ai_generate_script, which a page may
// cancel by the `callId` it gave them.
void register_ai_commands(CommandTable& table);

}  // namespace tw
