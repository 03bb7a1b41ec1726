/*
 * Reads and writes the AI settings file and converts the same four settings to and from the page's
 * JSON. Reading takes the file's text first and then lets the KeyProtector open the stored key;
 * saving goes the other way, protecting the key before the TOML text is built and moved into
 * place. kFields ties each name to its member, and the file reader and both JSON converters walk
 * it, so its order is also the order of the page's keys and array elements. A damaged file yields
 * defaults, whereas a malformed value from the page throws.
 */
#include "app/ai/ai_settings.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "app/ai/secret_box.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "core/store/data_dir.hpp"
#include "core/store/toml_writer.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// The fields in file order, with where each lives in the record.
constexpr std::array<std::pair<std::string_view, std::string AiSettings::*>, 4> kFields = {{
    {"api_base", &AiSettings::api_base},
    {"api_key", &AiSettings::api_key},
    {"model", &AiSettings::model},
    {"api_protocol", &AiSettings::api_protocol},
}};

// A private file: created with mode 0600, and brought back to it when an old one was wider.
void write_private_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) throw Error::from_errno(errno);
  // The mode given to open counts only when the file is created, so an existing one needs this
  // call. It comes before the write, so the content goes in only once the mode is 0600.
  if (::fchmod(fd.get(), 0600) != 0) throw Error::from_errno(errno);
  write_all(fd.get(), bytes);
}

}  // namespace

AiSettings default_ai_settings() {
  return AiSettings{kDefaultApiBase, "", "gpt-4o-mini", "openai"};
}

namespace {

// The file's four settings, the key as stored.
AiSettings read_file_settings(const fs::path& data_dir) {
  AiSettings settings = default_ai_settings();
  std::string text;
  try {
    text = read_text_file(data_dir / kAiSettingsFileName);
  } catch (const Error&) {
    return settings;
  }
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    return default_ai_settings();
  }
  // A setting absent from the file keeps its default, but one that is not a string discards them
  // all: with a valid api_base and `api_key = 5`, the api_base already copied is dropped too.
  for (const auto& [name, field] : kFields) {
    const toml::node* node = table.get(name);
    if (node == nullptr) continue;
    const auto* value = node->as_string();
    if (value == nullptr) return default_ai_settings();
    settings.*field = value->get();
  }
  return settings;
}

}  // namespace

StoredAiSettings read_ai_settings(const fs::path& data_dir, const KeyProtector& protector,
                                  bool may_ask) {
  StoredAiSettings stored{read_file_settings(data_dir), KeyStatus::none};
  OpenedKey opened = protector.open(stored.settings.api_key, may_ask);
  stored.key_status = opened.status;
  // For a locked key the stored text stays in the field; save_ai_settings recognises it as sealed
  // and writes it back unchanged. For the other statuses the field takes what the protector
  // returned.
  if (opened.status != KeyStatus::locked) stored.settings.api_key = std::move(opened.key);
  return stored;
}

// Drops the key status, so the caller is not told when api_key is the stored text of a locked key.
AiSettings load_ai_settings(const fs::path& data_dir, const KeyProtector& protector) {
  return read_ai_settings(data_dir, protector, false).settings;
}

// Takes the key from `stored_key` and ignores settings.api_key, which may hold the key in the
// clear.
std::string ai_settings_toml(const AiSettings& settings, std::string_view stored_key) {
  TomlWriter writer;
  writer.string("api_base", settings.api_base);
  writer.string("api_key", stored_key);
  writer.string("model", settings.model);
  writer.string("api_protocol", settings.api_protocol);
  return writer.text();
}

void save_ai_settings(const fs::path& data_dir, const AiSettings& settings,
                      const KeyProtector& protector) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec)
    throw Error::from_code(ec).context("Failed to create data directory: " +
                                       path_to_text(data_dir));
  // Protecting an already sealed key would wrap the sealed text as though it were the key, and the
  // real key would no longer come out when read.
  std::string text =
      ai_settings_toml(settings, is_sealed(settings.api_key) ? settings.api_key
                                                             : protector.protect(settings.api_key));
  const fs::path target = data_dir / kAiSettingsFileName;
  const fs::path temp = atomic_temp_path(target);
  with_context("Failed to write " + path_to_text(temp), [&] { write_private_file(temp, text); });
  sodium_memzero(text.data(), text.size());
  // The rename swaps in the finished file in one step, so a reader opening the target finds the
  // old text or the new, not a half-written one.
  if (::rename(temp.c_str(), target.c_str()) != 0)
    throw Error::from_errno(errno).context("Failed to finalize " + path_to_text(target));
}

nlohmann::ordered_json ai_settings_to_json(const AiSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, field] : kFields)
    out[std::string(name)] = settings.*field;
  return out;
}

AiSettings ai_settings_from_json(const nlohmann::json& value) {
  AiSettings settings = default_ai_settings();
  const auto take = [](std::string& field, const nlohmann::json& v, std::string_view name) {
    if (!v.is_string())
      throw Error("invalid type: expected a string for `" + std::string(name) +
                  "`, expected struct AiSettings");
    field = v.get<std::string>();
  };
  if (value.is_object()) {
    for (const auto& [name, field] : kFields) {
      // Only an absent name keeps its default; one that is present with null is not a string and
      // throws.
      const auto found = value.find(std::string(name));
      if (found != value.end()) take(settings.*field, *found, name);
    }
    return settings;
  }
  if (value.is_array()) {
    if (value.size() > kFields.size())
      throw Error("invalid length " + std::to_string(value.size()) +
                  ", expected struct AiSettings with 4 elements");
    for (std::size_t i = 0; i < value.size(); ++i)
      take(settings.*kFields[i].second, value[i], kFields[i].first);
    return settings;
  }
  throw Error("invalid type: expected struct AiSettings");
}

}  // namespace tw
