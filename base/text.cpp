/*
 * Classifies white space, trims it and lower-cases text, all on UTF-8. Trimming decodes code
 * points at both ends with next_code_point and returns a view into the caller's characters, while
 * to_lower first repairs ill-formed input and then goes through UTF-16, the form ICU's case
 * mapping works on.
 */
#include "base/text.hpp"

#include <stdint.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "base/utf8.hpp"

namespace tw {

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const auto cp = next_code_point(text, next);
    if (!cp || !is_white_space(*cp)) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence: at most four bytes, skipping continuations.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t next = start;
    const auto cp = next_code_point(text, next);
    // The sequence must end exactly at `end`. For the bytes 20 80 the step back lands on 20, which
    // decodes as a space but stops one byte short, so the stray 80 and the space before it both
    // stay.
    if (!cp || next != end || !is_white_space(*cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  const std::string valid = to_text_lossy(text);
  // UTF-8 never needs more UTF-16 units than it has bytes; the extra one leaves room for the
  // terminator.
  std::vector<UChar> utf16(valid.size() + 1);
  int32_t len16 = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &len16, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;

  // Lower-casing can lengthen text (U+0130 becomes two units), hence the slack.
  std::vector<UChar> lower(static_cast<std::size_t>(len16) + 16);
  for (;;) {
    status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(),
                                   len16, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the next pass fits.
      lower.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return valid;
    // One UTF-16 unit becomes at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units.
    std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
    int32_t len8 = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, lower.data(), n, &status);
    if (U_FAILURE(status)) return valid;
    out.resize(static_cast<std::size_t>(len8));
    return out;
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tw
