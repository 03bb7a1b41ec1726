/*
 * Parses PNM headers from a ByteStream and records where the pixel data starts. After the two
 * magic bytes, P7 goes to a parser of key and value lines, while P1 to P6 are read as a sequence
 * of numbers whose count depends on the kind. The stream position carries the state between steps,
 * so the numbers must be read in file order and the data offset taken last.
 */
#include "imaging/formats/pnm_header.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "imaging/formats/byte_stream.hpp"

namespace tw {

namespace {

// The whole text must be one number: an empty value, a sign, trailing characters as in "12 3", or
// a value above 4294967295 is refused.
std::uint32_t to_number(std::string_view digits, std::string_view what) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
    throw Error(fmt::format("invalid {}", what));
  return value;
}

// Skips white space and comments, then reads one decimal number. The byte after the number is
// consumed and must be white space (or start a comment, except after the last token).
std::uint32_t next_number(ByteStream& in, std::string_view what, bool last) {
  std::uint8_t c = need(in.next());
  for (;;) {
    if (c == '#') {
      // The line end that stops this loop is dropped by the read below, so the next line may start
      // with another comment.
      while (c != '\n' && c != '\r')
        c = need(in.next());
    } else if (!is_pnm_space(c)) {
      break;
    }
    c = need(in.next());
  }
  std::string digits;
  while (c >= '0' && c <= '9') {
    // Bounds the text kept for a long run of digits, leading zeros included; to_number does the
    // exact range check.
    if (digits.size() > 10) throw Error(fmt::format("invalid {}", what));
    digits.push_back(static_cast<char>(c));
    c = need(in.next());
  }
  // After the last token exactly one white space byte is consumed, because raw pixel data starts
  // right behind it and a '#' there could be a sample.
  if (!is_pnm_space(c) && (last || c != '#')) throw Error(fmt::format("invalid {}", what));
  // Puts the '#' back so that the next call sees it and skips the comment.
  if (c == '#') in.seek(in.position() - 1);
  return to_number(digits, what);
}

void check_maxval(std::uint32_t maxval) {
  if (maxval == 0 || maxval > 65535) throw Error(fmt::format("invalid maximum value {}", maxval));
}

PnmHeader read_pam(ByteStream& in) {
  PnmHeader header;
  header.kind = '7';
  // These record that a field was present, since depth and maxval have defaults that would hide a
  // missing line. A repeated field overwrites the earlier value.
  bool width = false, height = false, depth = false, maxval = false;
  for (;;) {
    const std::string line = read_header_line(in);
    std::string_view rest = line;
    while (!rest.empty() && is_pnm_space(rest.front()))
      rest.remove_prefix(1);
    while (!rest.empty() && is_pnm_space(rest.back()))
      rest.remove_suffix(1);
    // Blank lines and comment lines are allowed anywhere before ENDHDR.
    if (rest.empty() || rest.front() == '#') continue;
    std::size_t split = 0;
    while (split < rest.size() && !is_pnm_space(rest[split]))
      ++split;
    const std::string_view key = rest.substr(0, split);
    std::string_view value = rest.substr(split);
    while (!value.empty() && is_pnm_space(value.front()))
      value.remove_prefix(1);
    if (key == "ENDHDR") break;
    if (key == "WIDTH") {
      header.dimensions.width = to_number(value, "width");
      width = true;
    } else if (key == "HEIGHT") {
      header.dimensions.height = to_number(value, "height");
      height = true;
    } else if (key == "DEPTH") {
      header.depth = to_number(value, "depth");
      depth = true;
    } else if (key == "MAXVAL") {
      header.maxval = to_number(value, "maximum value");
      maxval = true;
    } else if (key == "TUPLTYPE") {
      if (!header.tuple_type.empty()) header.tuple_type.push_back(' ');
      header.tuple_type.append(value);
    } else {
      throw Error(fmt::format("unknown header field \"{}\"", key));
    }
  }
  if (!width || !height || !depth || !maxval) throw Error("PAM header lacks a required field");
  if (header.depth == 0) throw Error("PAM depth is zero");
  check_maxval(header.maxval);
  header.data_offset = in.position();
  return header;
}

}  // namespace

PnmHeader read_pnm_header(const InputFile& file) {
  ByteStream in(file, 0);
  const std::uint8_t p = need(in.next());
  const std::uint8_t kind = need(in.next());
  if (p != 'P' || kind < '1' || kind > '7') throw Error("not a PNM file");
  if (kind == '7') {
    if (!is_pnm_space(need(in.next()))) throw Error("not a PNM file");
    return read_pam(in);
  }
  if (const std::uint8_t c = need(in.next()); !is_pnm_space(c) && c != '#')
    throw Error("not a PNM file");
  // Steps back one byte so that a '#' directly after the magic is still seen as the start of a
  // comment.
  in.seek(in.position() - 1);
  PnmHeader header;
  header.kind = static_cast<char>(kind);
  const bool bitmap = kind == '1' || kind == '4';
  header.dimensions.width = next_number(in, "width", false);
  // A bitmap has no maximum value, so its height is the last token and maxval keeps its default of
  // 1.
  header.dimensions.height = next_number(in, "height", bitmap);
  if (!bitmap) {
    header.maxval = next_number(in, "maximum value", true);
    check_maxval(header.maxval);
  }
  header.depth = (kind == '3' || kind == '6') ? 3 : 1;
  header.data_offset = in.position();
  return header;
}

}  // namespace tw
