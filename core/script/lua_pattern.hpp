#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tw {

// How much matching work passes between two checks of the script's limits. A unit is one
// matching step or one byte scanned or compared, a few nanoseconds at most, so a check comes
// well within a millisecond.
inline constexpr std::size_t kPatternCheckInterval = std::size_t{1} << 16;

// How deeply matching may nest, as in Lua: the C stack stays small whatever the pattern.
inline constexpr int kMaxMatchDepth = 200;

// Counts the work of pattern matching and calls `check` once per kPatternCheckInterval units.
// `check` ends the work by raising (a Lua error or an exception); the matcher holds nothing
// that unwinding would leak.
class PatternMeter {
 public:
  using Check = void (*)(void* context);

  PatternMeter(Check check, void* context) : check_(check), context_(context) {}

  void add(std::size_t units) {
    used_ += units;
    if (used_ >= kPatternCheckInterval) {
      used_ = 0;
      check_(context_);
    }
  }

 private:
  Check check_;
  void* context_;
  std::size_t used_ = 0;
};

// True when `pattern` has none of the characters that make a pattern more than plain text.
bool is_plain_pattern(std::string_view pattern);

// Where `needle` first occurs in `subject` from `from` on, or npos; linear in both sizes.
std::size_t find_plain(std::string_view subject, std::string_view needle, std::size_t from);

// Lua's pattern language, matched the way Lua's string library matches it: the same results
// and the same errors (thrown as Error with Lua's text), met in the same order, since a
// malformed part of a pattern is only noticed when matching reaches it. Unlike Lua's, every
// step is counted on a PatternMeter, so no pattern holds its thread beyond the script's limits.
class LuaPattern {
 public:
  static constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
  static constexpr int kMaxCaptures = 32;
  // Capture lengths that are not lengths.
  static constexpr std::ptrdiff_t kUnfinished = -1;
  static constexpr std::ptrdiff_t kPosition = -2;

  struct Capture {
    std::size_t start = 0;
    std::ptrdiff_t length = kUnfinished;
  };

  // `pattern` without its anchor.
  LuaPattern(std::string_view subject, std::string_view pattern, PatternMeter& meter)
      : subject_(subject), pattern_(pattern), meter_(meter) {}

  // Where a match of the whole pattern that starts at `start` ends, or kNoMatch. Starts from
  // the full nesting depth and forgets the captures of the previous attempt, even one that an
  // error ended. (Lua's `gmatch` keeps the depth an error left it at, for good: its iterator
  // never checks the depth again once it has passed zero, and its next step recurses without
  // bound.)
  std::size_t match(std::size_t start);

  int capture_count() const { return level_; }
  const Capture& capture(int index) const { return captures_[index]; }

 private:
  char subject_at(std::size_t s) const { return s < subject_.size() ? subject_[s] : '\0'; }
  char pattern_at(std::size_t p) const { return p < pattern_.size() ? pattern_[p] : '\0'; }

  std::size_t match(std::size_t s, std::size_t p);
  std::size_t class_end(std::size_t p);
  bool in_bracket_class(int c, std::size_t p, std::size_t class_last);
  bool single_match(std::size_t s, std::size_t p, std::size_t ep);
  std::size_t match_balance(std::size_t s, std::size_t p);
  std::size_t max_expand(std::size_t s, std::size_t p, std::size_t ep);
  std::size_t min_expand(std::size_t s, std::size_t p, std::size_t ep);
  std::size_t start_capture(std::size_t s, std::size_t p, std::ptrdiff_t what);
  std::size_t end_capture(std::size_t s, std::size_t p);
  std::size_t match_capture(std::size_t s, char digit);

  std::string_view subject_;
  std::string_view pattern_;
  PatternMeter& meter_;
  int depth_ = kMaxMatchDepth;  // the nesting still allowed
  int level_ = 0;
  std::array<Capture, kMaxCaptures> captures_{};
};

}  // namespace tw
