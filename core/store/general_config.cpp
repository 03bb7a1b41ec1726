/*
 * Converts the "general" table between TOML text and a General, and saves it to disk. Reading is
 * driven by a table of fields, while writing names the same keys by hand, so a new setting has to
 * be added on both sides. The saved text holds this one table and nothing else.
 */
#include "core/store/general_config.hpp"

#include <array>
#include <span>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "core/store/general_toml.hpp"
#include "core/store/toml_decode.hpp"
#include "core/store/toml_writer.hpp"

namespace tw {

namespace td = toml_decode;

namespace {

constexpr std::array<td::Field<General>, 2> kGeneralFields{{
    {"workers", td::Need::defaulted, td::store<&General::workers, td::read_u32>},
    {"notify_default", td::Need::defaulted, td::store<&General::notify_default, td::read_bool>},
}};
constexpr td::RecordSpec<General> kGeneralSpec{"struct General", kGeneralFields};

}  // namespace

General read_general(const td::Value& v) {
  return td::read_record(v, kGeneralSpec);
}

General parse_general_config(std::string_view text) {
  const toml::table document = td::parse_document(text);
  const td::Value root(document);
  if (const toml::node* general = document.get("general"))
    return read_general(root.key("general", *general));
  // A missing table is no error: an empty document gives the member defaults of General.
  return General{};
}

std::string general_config_text(const General& general) {
  TomlWriter writer;
  writer.table("general");
  writer.integer("workers", general.workers);
  writer.boolean("notify_default", general.notify_default);
  return writer.text();
}

void save_general_config(const std::filesystem::path& path, std::uint32_t workers,
                         bool notify_default) {
  // The initialiser is positional, so workers must stay the first member of General and
  // notify_default the second. The text is complete before the file is opened.
  std::string text = general_config_text(General{workers, notify_default});
  if (text.empty() || text.back() != '\n') text += '\n';
  // This context covers the open alone; a failure in write_all leaves with its own error.
  const UniqueFd fd = with_context("Failed to write config: " + path_to_text(path),
                                   [&] { return open_for_writing(path); });
  write_all(fd.get(), text);
}

void rewrite_general_config(const std::filesystem::path& path, const General& general) {
  // Covers both the open and the write, so a failed open carries two contexts and a failed write
  // just this one.
  with_context("重写配置失败: " + path_to_text(path),
               [&] { save_general_config(path, general.workers, general.notify_default); });
}

}  // namespace tw
