/*
 * Turns a policy text into a list of directives and back, and extends it for one served page.
 * complete_csp parses the policy, adds to the script and style directives in its own list, and
 * formats the result, so the caller's text is not changed. Even with nothing to add, the text
 * comes back with its spacing normalized.
 */
#include "app/config/content_security_policy.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace tw {

namespace {

std::vector<std::string> split_sources(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
      ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t')
      ++end;
    // Trailing blanks leave `end` equal to `i`, and no empty word is stored.
    if (end > i) words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// The reference points into `directives`, and a later append may move the elements, so finish with
// one directive before asking for the next. Of duplicates the first is returned, the one browsers
// obey.
CspDirective& directive(std::vector<CspDirective>& directives, std::string_view name) {
  const auto it = std::find_if(directives.begin(), directives.end(),
                               [&](const CspDirective& d) { return d.name == name; });
  if (it != directives.end()) return *it;
  return directives.emplace_back(CspDirective{std::string(name), {}});
}

// A directive of its own no longer falls back to "default-src", so a newly added one needs 'self'
// for the page's own files to load.
void add_self(CspDirective& d) {
  if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end())
    d.sources.emplace_back("'self'");
}

void add_nonces(CspDirective& d, const std::vector<std::string>& nonces) {
  for (const auto& nonce : nonces)
    d.sources.push_back("'nonce-" + nonce + "'");
}

}  // namespace

std::vector<CspDirective> parse_csp(std::string_view policy) {
  std::vector<CspDirective> directives;
  std::size_t start = 0;
  // With `<=`, a text ending in ';' gets one more pass over an empty piece, which yields no words
  // and adds nothing.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto words = split_sources(policy.substr(start, end - start));
    if (!words.empty()) {
      CspDirective d{std::move(words.front()), {}};
      d.sources.assign(std::make_move_iterator(words.begin() + 1),
                       std::make_move_iterator(words.end()));
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }
  return directives;
}

std::string format_csp(const std::vector<CspDirective>& directives) {
  std::string text;
  for (const auto& d : directives) {
    if (!text.empty()) text += "; ";
    text += d.name;
    for (const auto& source : d.sources)
      text += ' ' + source;
  }
  return text;
}

// For example, "img-src 'self'" with the script nonce "a" becomes "img-src 'self'; script-src
// 'self' 'nonce-a'".
std::string complete_csp(std::string_view policy, const std::vector<std::string>& script_nonces,
                         const std::vector<std::string>& style_nonces,
                         const std::vector<std::string>& script_hashes) {
  auto directives = parse_csp(policy);
  if (!script_nonces.empty() || !script_hashes.empty()) {
    auto& script = directive(directives, "script-src");
    add_self(script);
    add_nonces(script, script_nonces);
    script.sources.insert(script.sources.end(), script_hashes.begin(), script_hashes.end());
  }
  // Browsers ignore 'unsafe-inline' once a nonce is listed, so the style sources stay untouched
  // when there are no style nonces.
  if (!style_nonces.empty()) {
    auto& style = directive(directives, "style-src");
    add_self(style);
    add_nonces(style, style_nonces);
  }
  return format_csp(directives);
}

}  // namespace tw
