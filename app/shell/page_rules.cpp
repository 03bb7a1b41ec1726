/*
 * Decides which addresses, folders and languages the shell works with, from the arguments, the
 * environment lookup and, for a dialog folder, a look at the disk. Environment values pass through
 * one helper, so a variable set to an empty string counts as unset. Input that does not fit gives
 * an empty optional or a fallback.
 */
#include "app/shell/page_rules.hpp"

#include <algorithm>

namespace tw {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> set_value(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "zh_CN.UTF-8@variant" -> "zh-CN"; nothing for C and POSIX.
std::optional<std::string> language_tag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

}  // namespace

bool is_app_page(std::string_view uri) noexcept {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string app_page_uri(std::string_view page) {
  std::string uri(kAppOrigin);
  uri += '/';
  uri += page;
  return uri;
}

std::optional<fs::path> asset_request_file(std::string_view request_path) {
  if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  std::string decoded;
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    const char c = request_path[i];
    if (c == '%') {
      // Both digits must still follow: "a%4" has i = 1 and size 3, so 3 >= 3 refuses it, while
      // "%41" decodes to 4 * 16 + 1 = 65, "A".
      if (i + 2 >= request_path.size()) return std::nullopt;
      const int hi = hex_value(request_path[i + 1]);
      const int lo = hex_value(request_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      decoded += c;
    }
  }
  // One slash at most was removed above, so the file's own must follow, plain or escaped:
  // "/%2Ftmp%2Fa" gives "/tmp/a", but "/tmp/a" gives nothing.
  if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos)
    return std::nullopt;
  return fs::path(decoded);
}

std::optional<fs::path> webview_data_folder(std::string_view identifier, const EnvLookup& env) {
  fs::path base;
  const auto state = set_value(env, "XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is passed over as if unset.
  if (state && fs::path(*state).is_absolute()) {
    base = *state;
  } else {
    const auto home = set_value(env, "HOME");
    if (!home) return std::nullopt;
    base = fs::path(*home) / ".local" / "state";
  }
  return base / std::string(identifier) / "webview";
}

std::optional<fs::path> dialog_start_folder(std::optional<std::string_view> given,
                                            const EnvLookup& env) {
  if (given && !given->empty()) {
    const fs::path folder(*given);
    // With an error code, a folder that cannot be examined fails the test instead of throwing, and
    // the home folder is tried.
    std::error_code ec;
    if (folder.is_absolute() && fs::is_directory(folder, ec)) return folder;
  }
  const auto home = set_value(env, "HOME");
  if (home && fs::path(*home).is_absolute()) return fs::path(*home);
  return std::nullopt;
}

std::vector<std::string> preferred_languages(const EnvLookup& env) {
  std::optional<std::string> locale = set_value(env, "LC_ALL");
  if (!locale) locale = set_value(env, "LC_MESSAGES");
  if (!locale) locale = set_value(env, "LANG");
  const auto own = locale ? language_tag(*locale) : std::nullopt;
  // A C or POSIX locale ends here, before LANGUAGE is read.
  if (!own) return {"en-US"};
  std::vector<std::string> tags;
  if (const auto language = set_value(env, "LANGUAGE")) {
    std::string_view rest = *language;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      if (const auto tag = language_tag(rest.substr(0, colon)))
        if (std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(*tag);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The locale's own tag closes the list unless LANGUAGE named it: LANG=de_DE.UTF-8 with
  // LANGUAGE=fr:de gives fr, de, de-DE.
  if (std::find(tags.begin(), tags.end(), *own) == tags.end()) tags.push_back(*own);
  return tags;
}

}  // namespace tw
