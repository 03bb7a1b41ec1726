#include "app/update/manifest.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/error.hpp"

namespace tw {

using nlohmann::json;

namespace {

const json& field(const json& object, const char* key, json::value_t type, const char* kind) {
  const auto found = object.find(key);
  if (found == object.end()) throw Error(std::string("missing `") + key + "`");
  if (found->type() != type) throw Error(std::string("`") + key + "` is not " + kind);
  return *found;
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  if (!object.contains(key)) return std::nullopt;
  return field(object, key, json::value_t::string, "a string").get<std::string>();
}

void only_keys(const json& object, std::initializer_list<std::string_view> keys,
               std::string_view where) {
  for (const auto& [key, value] : object.items())
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      throw Error("unknown key `" + key + "` in " + std::string(where));
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes `count` ASCII digits from the front of `rest`.
bool take_digits(std::string_view& rest, std::size_t count) {
  if (rest.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!is_ascii_digit(rest[i])) return false;
  rest.remove_prefix(count);
  return true;
}

// Takes one character of `choices` from the front of `rest`.
bool take_one_of(std::string_view& rest, std::string_view choices) {
  if (rest.empty() || choices.find(rest.front()) == std::string_view::npos) return false;
  rest.remove_prefix(1);
  return true;
}

// The RFC 3339 form 2026-12-01T10:00:00[.fraction](Z|+hh:mm), by hand: the server's text may be
// as long as the manifest, and a backtracking matcher's recursion over it ends the program.
bool is_rfc3339(std::string_view text) {
  std::string_view rest = text;
  if (!(take_digits(rest, 4) && take_one_of(rest, "-") && take_digits(rest, 2) &&
        take_one_of(rest, "-") && take_digits(rest, 2) && take_one_of(rest, "Tt ") &&
        take_digits(rest, 2) && take_one_of(rest, ":") && take_digits(rest, 2) &&
        take_one_of(rest, ":") && take_digits(rest, 2)))
    return false;
  if (take_one_of(rest, ".")) {
    if (!take_digits(rest, 1)) return false;
    while (!rest.empty() && is_ascii_digit(rest.front()))
      rest.remove_prefix(1);
  }
  if (take_one_of(rest, "Zz")) return rest.empty();
  return take_one_of(rest, "+-") && take_digits(rest, 2) && take_one_of(rest, ":") &&
         take_digits(rest, 2) && rest.empty();
}

}  // namespace

std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

UpdateManifest parse_update_manifest(std::string_view text, std::string_view platform) {
  return with_context("Invalid update manifest", [&] {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) throw Error("not JSON");
    if (!doc.is_object()) throw Error("not a JSON object");
    only_keys(doc, {"version", "notes", "pub_date", "platforms"}, "the manifest");
    UpdateManifest m;
    m.version_text = field(doc, "version", json::value_t::string, "a string").get<std::string>();
    const auto version = parse_version(m.version_text);
    if (!version) throw Error("`" + m.version_text + "` is not a version");
    m.version = *version;
    m.notes = optional_text(doc, "notes");
    m.date = optional_text(doc, "pub_date");
    if (m.date && !is_rfc3339(*m.date)) throw Error("`pub_date` is not an RFC 3339 time");
    const auto& platforms = field(doc, "platforms", json::value_t::object, "an object");
    const auto entry = platforms.find(std::string(platform));
    if (entry == platforms.end()) throw Error("no entry for " + std::string(platform));
    if (!entry->is_object())
      throw Error("the entry for " + std::string(platform) + " is not an object");
    only_keys(*entry, {"url", "signature"}, "the entry for " + std::string(platform));
    m.url = field(*entry, "url", json::value_t::string, "a string").get<std::string>();
    m.signature = field(*entry, "signature", json::value_t::string, "a string").get<std::string>();
    if (!m.url.starts_with("https://")) throw Error("the download address is not https");
    if (m.signature.empty()) throw Error("the signature is empty");
    return m;
  });
}

}  // namespace tw
