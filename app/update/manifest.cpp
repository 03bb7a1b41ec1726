/*
 * Turns the update server's JSON into an `UpdateManifest`, or throws with one common context in
 * front of the reason. The checks are strict: each object that is read may hold only known keys,
 * and each value must have exactly the expected JSON type. The date is matched by a small
 * hand-written scanner whose `take_` helpers eat the text from the front. Only the entry of the
 * requested platform is examined; the entries of others are not looked into.
 */
#include "app/update/manifest.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tw {

using nlohmann::json;

namespace {

// The reference points into `object`, which must outlive it.
const json& field(const json& object, const char* key, json::value_t type, const char* kind) {
  const auto found = object.find(key);
  if (found == object.end()) throw Error(std::string("missing `") + key + "`");
  if (found->type() != type) throw Error(std::string("`") + key + "` is not " + kind);
  return *found;
}

// Only an absent key gives nothing; a key present with null fails the type check in `field`.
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

// Unlike std::isdigit, this is independent of the locale and defined for negative char values.
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes `count` ASCII digits from the front of `rest` as a number.
std::optional<int> take_number(std::string_view& rest, std::size_t count) {
  // On failure `rest` stays as it was. The callers ask for at most 4 digits, so `value` cannot
  // overflow.
  if (rest.size() < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_ascii_digit(rest[i])) return std::nullopt;
    value = value * 10 + (rest[i] - '0');
  }
  rest.remove_prefix(count);
  return value;
}

// Takes one character of `choices` from the front of `rest`; the one taken, or nothing.
std::optional<char> take_one_of(std::string_view& rest, std::string_view choices) {
  if (rest.empty() || choices.find(rest.front()) == std::string_view::npos) return std::nullopt;
  const char taken = rest.front();
  rest.remove_prefix(1);
  return taken;
}

// `month` must be 1..12, as it indexes the table; `is_rfc3339` tests it before calling. 2000 is a
// leap year through the rule of 400, while 2100 is not.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The RFC 3339 form 2026-12-01T10:00:00[.fraction](Z|+hh:mm), by hand: the server's text may be
// as long as the manifest, and a backtracking matcher's recursion over it ends the program.
// Every field must be in its range: a day the month has, a time of day, an offset below a day.
// A leap second is second 60 of the last minute of a UTC day, where one is ever inserted.
bool is_rfc3339(std::string_view text) {
  std::string_view rest = text;
  const auto year = take_number(rest, 4);
  if (!year || !take_one_of(rest, "-")) return false;
  const auto month = take_number(rest, 2);
  if (!month || *month < 1 || *month > 12 || !take_one_of(rest, "-")) return false;
  const auto day = take_number(rest, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month) || !take_one_of(rest, "Tt "))
    return false;
  const auto hour = take_number(rest, 2);
  if (!hour || *hour > 23 || !take_one_of(rest, ":")) return false;
  const auto minute = take_number(rest, 2);
  if (!minute || *minute > 59 || !take_one_of(rest, ":")) return false;
  const auto second = take_number(rest, 2);
  if (!second || *second > 60) return false;
  if (take_one_of(rest, ".")) {
    // A point needs at least one digit after it. Further digits are skipped without being
    // converted, so a fraction of any length neither overflows nor recurses.
    if (!take_number(rest, 1)) return false;
    while (!rest.empty() && is_ascii_digit(rest.front()))
      rest.remove_prefix(1);
  }
  int offset_minutes = 0;
  if (!take_one_of(rest, "Zz")) {
    const auto sign = take_one_of(rest, "+-");
    if (!sign) return false;
    const auto hours = take_number(rest, 2);
    if (!hours || *hours > 23 || !take_one_of(rest, ":")) return false;
    const auto minutes = take_number(rest, 2);
    if (!minutes || *minutes > 59) return false;
    // Minutes east of UTC: +02:30 gives 150 and -05:00 gives -300.
    offset_minutes = (*sign == '-' ? -1 : 1) * (*hours * 60 + *minutes);
  }
  // Anything left after the zone makes the whole text invalid.
  if (!rest.empty()) return false;
  if (*second == 60) {
    constexpr int kDay = 24 * 60;
    // Local time less the offset is UTC. For 01:59:60+02:00 that is 119 - 120 = -1, which wraps to
    // 1439, the last minute of the day, so the second is accepted. The added `kDay` is needed
    // because % keeps the sign of a negative number.
    const int utc_minute = ((*hour * 60 + *minute - offset_minutes) % kDay + kDay) % kDay;
    if (utc_minute != kDay - 1) return false;
  }
  return true;
}

}  // namespace

// Chosen when the program is compiled, so a 32-bit build on a 64-bit system still asks for the
// 32-bit entry.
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
    // With exceptions turned off, a syntax error gives a discarded value, which becomes the same
    // kind of error as the other refusals.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) throw Error("not JSON");
    if (!doc.is_object()) throw Error("not a JSON object");
    only_keys(doc, {"version", "notes", "pub_date", "platforms"}, "the manifest");
    UpdateManifest m;
    m.version_text = field(doc, "version", json::value_t::string, "a string").get<std::string>();
    // The text is kept beside its parsed form.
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
    // Only emptiness is tested here; the base64 stays undecoded.
    if (m.signature.empty()) throw Error("the signature is empty");
    return m;
  });
}

}  // namespace tw
