/*
 * Matches Lua patterns against a subject by recursive backtracking, with positions kept as indexes
 * into `subject_` and `pattern_`. The main loop walks the pattern one item at a time; captures and
 * repetitions call it again for the rest of the pattern, so a result is the end of the whole
 * remaining match, or `kNoMatch`. The attempts share `captures_`, `level_` and `depth_`, and a
 * branch that fails puts back what it changed before another is tried. Work is charged to `meter_`
 * as it is done, and a malformed pattern throws Error when the walk reaches the bad part.
 */
#include "core/script/lua_pattern.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/error.hpp"

namespace tw {
namespace {

constexpr char kEscape = '%';

// Bytes from 0x80 up would be negative where `char` is signed, which the <cctype> functions don't
// accept and which would upset the range comparisons in brackets.
int byte(char c) {
  return static_cast<unsigned char>(c);
}

// A class letter (`%a`, `%D`, ...) against one character; any other letter stands for
// itself. The <cctype> functions answer for the process's locale, as they do for Lua.
bool in_class(int c, int letter) {
  int found = 0;
  switch (std::tolower(letter)) {
    case 'a':
      found = std::isalpha(c);
      break;
    case 'c':
      found = std::iscntrl(c);
      break;
    case 'd':
      found = std::isdigit(c);
      break;
    case 'g':
      found = std::isgraph(c);
      break;
    case 'l':
      found = std::islower(c);
      break;
    case 'p':
      found = std::ispunct(c);
      break;
    case 's':
      found = std::isspace(c);
      break;
    case 'u':
      found = std::isupper(c);
      break;
    case 'w':
      found = std::isalnum(c);
      break;
    case 'x':
      found = std::isxdigit(c);
      break;
    case 'z':
      found = c == 0;
      break;
    default:
      // Returns before the complement below, so `%.` matches just a dot.
      return letter == c;
  }
  // An upper-case letter asks for the complement: for `%D` and '7', `found` is non-zero and the
  // answer is false.
  return std::islower(letter) ? found != 0 : found == 0;
}

}  // namespace

bool is_plain_pattern(std::string_view pattern) {
  return pattern.find_first_of("^$*+?.([%-") == std::string_view::npos;
}

// `from` must not exceed the subject's size, or the remaining length wraps. The result counts from
// the start of the subject: "bc" in "abcabc" from 2 gives 4.
std::size_t find_plain(std::string_view subject, std::string_view needle, std::size_t from) {
  if (needle.empty()) return from;
  const void* found =
      memmem(subject.data() + from, subject.size() - from, needle.data(), needle.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - subject.data());
}

// Each attempt starts with the full depth and no captures, so nothing is left over from an attempt
// that failed or threw.
std::size_t LuaPattern::match(std::size_t start) {
  depth_ = kMaxMatchDepth;
  level_ = 0;
  return match(start, 0);
}

// One level of nesting; the loop stands for the calls Lua makes in tail position.
std::size_t LuaPattern::match(std::size_t s, std::size_t p) {
  // An error leaves the count lowered; the next attempt sets it afresh.
  if (depth_-- == 0) throw Error("pattern too complex");
  for (;;) {
    meter_.add(1);
    if (p == pattern_.size()) break;
    bool item = false;
    switch (pattern_[p]) {
      case '(':
        if (pattern_at(p + 1) == ')') {
          s = start_capture(s, p + 2, kPosition);
        } else {
          s = start_capture(s, p + 1, kUnfinished);
        }
        break;
      case ')':
        s = end_capture(s, p + 1);
        break;
      case '$':
        // `$` is an anchor only as the pattern's last character; elsewhere it matches itself.
        if (p + 1 != pattern_.size()) {
          item = true;
        } else if (s != subject_.size()) {
          s = kNoMatch;
        }
        break;
      case kEscape:
        switch (pattern_at(p + 1)) {
          case 'b':
            s = match_balance(s, p + 2);
            if (s != kNoMatch) {
              // Steps over `%b` and its two delimiters.
              p += 4;
              continue;
            }
            break;
          case 'f': {
            p += 2;
            if (pattern_at(p) != '[') throw Error("missing '[' after '%f' in pattern");
            const std::size_t ep = class_end(p);
            const char previous = s == 0 ? '\0' : subject_[s - 1];
            // The frontier consumes nothing: `s` stays put while `p` moves past the set. The start
            // of the subject counts as preceded by '\0', so `%f[%w]` matches at 0 in "abc".
            if (!in_bracket_class(byte(previous), p, ep - 1) &&
                in_bracket_class(byte(subject_at(s)), p, ep - 1)) {
              p = ep;
              continue;
            }
            s = kNoMatch;
            break;
          }
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9':
            s = match_capture(s, pattern_[p + 1]);
            if (s != kNoMatch) {
              p += 2;
              continue;
            }
            break;
          default:
            item = true;
        }
        break;
      default:
        item = true;
    }
    if (!item) break;

    // A single-character class with its optional repetition suffix.
    const std::size_t ep = class_end(p);
    const char suffix = pattern_at(ep);
    if (!single_match(s, p, ep)) {
      // These suffixes accept zero repetitions, so the walk goes on behind the suffix with `s`
      // unchanged.
      if (suffix == '*' || suffix == '?' || suffix == '-') {
        p = ep + 1;
        continue;
      }
      s = kNoMatch;
      break;
    }
    if (suffix == '?') {
      // Tries with the character taken first; if the rest then fails, the loop goes on without it.
      const std::size_t end = match(s + 1, ep + 1);
      if (end != kNoMatch) {
        s = end;
        break;
      }
      p = ep + 1;
      continue;
    }
    if (suffix == '+' || suffix == '*') {
      // For `+` the first character has just matched, so only the optional ones after it are left
      // to expand.
      s = max_expand(suffix == '+' ? s + 1 : s, p, ep);
      break;
    }
    if (suffix == '-') {
      s = min_expand(s, p, ep);
      break;
    }
    ++s;
    p = ep;
  }
  // Every exit from the loop except a throw passes here, so `depth_` counts nested calls, not
  // calls in total.
  ++depth_;
  return s;
}

// Returns the index just past the class that starts at `p`, where a repetition suffix would stand.
std::size_t LuaPattern::class_end(std::size_t p) {
  const std::size_t start = p;
  switch (pattern_[p++]) {
    case kEscape:
      if (p == pattern_.size()) throw Error("malformed pattern (ends with '%')");
      return p + 1;
    case '[':
      if (pattern_at(p) == '^') ++p;
      // The body runs before the test for ']', so a ']' that comes first belongs to the set: for
      // `[]a]` the result is 4.
      do {
        if (p == pattern_.size()) throw Error("malformed pattern (missing ']')");
        // Skips the escaped character too, so `%]` doesn't close the set.
        if (pattern_[p++] == kEscape && p < pattern_.size()) ++p;
      } while (pattern_at(p) != ']');
      meter_.add(p - start);
      return p + 1;
    default:
      return p;
  }
}

// `p` is the class's '[', `class_last` its closing ']'.
bool LuaPattern::in_bracket_class(int c, std::size_t p, std::size_t class_last) {
  meter_.add(class_last - p);
  // `found` is the answer for a hit; a leading '^' flips it, and the final return gives the
  // opposite.
  bool found = true;
  if (pattern_at(p + 1) == '^') {
    found = false;
    ++p;
  }
  while (++p < class_last) {
    if (pattern_[p] == kEscape) {
      ++p;
      if (in_class(c, byte(pattern_at(p)))) return found;
    } else if (pattern_at(p + 1) == '-' && p + 2 < class_last) {
      // A '-' just before the closing ']' makes no range: `[a-]` holds 'a' and '-'.
      p += 2;
      if (byte(pattern_[p - 2]) <= c && c <= byte(pattern_[p])) return found;
    } else if (byte(pattern_[p]) == c) {
      return found;
    }
  }
  return !found;
}

bool LuaPattern::single_match(std::size_t s, std::size_t p, std::size_t ep) {
  meter_.add(1);
  // Not even `.` matches at the end of the subject, which also ends the loops in `max_expand` and
  // `min_expand`.
  if (s >= subject_.size()) return false;
  const int c = byte(subject_[s]);
  switch (pattern_[p]) {
    case '.':
      return true;
    case kEscape:
      return in_class(c, byte(pattern_at(p + 1)));
    case '[':
      return in_bracket_class(c, p, ep - 1);
    default:
      return byte(pattern_[p]) == c;
  }
}

std::size_t LuaPattern::match_balance(std::size_t s, std::size_t p) {
  if (p + 1 >= pattern_.size()) {
    throw Error("malformed pattern (missing arguments to '%b')");
  }
  if (subject_at(s) != pattern_[p]) return kNoMatch;
  const char open = pattern_[p];
  const char close = pattern_[p + 1];
  int depth = 1;
  while (++s < subject_.size()) {
    meter_.add(1);
    // The closing delimiter is tested first, so when both are the same character the next
    // occurrence ends the match. For `%b()` on "(a(b)c)" the depth goes 1, 2, 1, 0 and the result
    // is 7.
    if (subject_[s] == close) {
      if (--depth == 0) return s + 1;
    } else if (subject_[s] == open) {
      ++depth;
    }
  }
  return kNoMatch;
}

// For `a*ab` on "aaab" it counts three, fails on the rest at 3, then succeeds with two and returns
// 4.
std::size_t LuaPattern::max_expand(std::size_t s, std::size_t p, std::size_t ep) {
  std::size_t count = 0;
  while (single_match(s + count, p, ep))
    ++count;
  // The longest repetition first, then one fewer at a time.
  for (;;) {
    const std::size_t end = match(s + count, ep + 1);
    if (end != kNoMatch) return end;
    if (count == 0) return kNoMatch;
    --count;
  }
}

// Tries the rest of the pattern before taking each further character, so the shortest repetition
// wins.
std::size_t LuaPattern::min_expand(std::size_t s, std::size_t p, std::size_t ep) {
  for (;;) {
    const std::size_t end = match(s, ep + 1);
    if (end != kNoMatch) return end;
    if (!single_match(s, p, ep)) return kNoMatch;
    ++s;
  }
}

std::size_t LuaPattern::start_capture(std::size_t s, std::size_t p, std::ptrdiff_t what) {
  if (level_ >= kMaxCaptures) throw Error("too many captures");
  captures_[level_] = {s, what};
  ++level_;
  const std::size_t end = match(s, p);
  // Gives the slot back, so the next branch numbers its captures from the same level.
  if (end == kNoMatch) --level_;
  return end;
}

std::size_t LuaPattern::end_capture(std::size_t s, std::size_t p) {
  // Closes the innermost capture still open; finished and position captures are passed over.
  int open = level_ - 1;
  while (open >= 0 && captures_[open].length != kUnfinished)
    --open;
  if (open < 0) throw Error("invalid pattern capture");
  captures_[open].length = static_cast<std::ptrdiff_t>(s - captures_[open].start);
  const std::size_t end = match(s, p);
  // Reopens the capture, since another branch may close it at a different place.
  if (end == kNoMatch) captures_[open].length = kUnfinished;
  return end;
}

std::size_t LuaPattern::match_capture(std::size_t s, char digit) {
  const int index = byte(digit) - '1';
  // `%1` is index 0, so `%0` gives -1 and is refused, as is a capture that isn't closed yet.
  if (index < 0 || index >= level_ || captures_[index].length == kUnfinished) {
    throw Error(fmt::format("invalid capture index %{}", index + 1));
  }
  // A position capture's length, as an unsigned size, is longer than any subject.
  const auto length = static_cast<std::size_t>(captures_[index].length);
  if (subject_.size() - s < length) return kNoMatch;
  meter_.add(length);
  if (std::memcmp(subject_.data() + captures_[index].start, subject_.data() + s, length) != 0) {
    return kNoMatch;
  }
  return s + length;
}

}  // namespace tw
