/*
 * Turns the tags of an EXIF block into the orientation, date and camera of a picture's metadata.
 * read_exif_facts parses a source and hands the block to apply_exif, which looks up each tag and
 * carries on without the ones that are absent or unusable. Date texts pass through parse_exif_date
 * on the way.
 */
#include "imaging/exif_facts.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The caller has checked that these positions hold digits; with at most four of them the value
// cannot overflow.
int digits_value(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

// The first string of an ASCII field, when it is valid UTF-8.
std::optional<std::string> text_of(const ExifBlock& block, ExifDirectory dir, std::uint16_t tag) {
  const ExifField* field = block.find(dir, tag);
  if (field == nullptr) return std::nullopt;
  auto text = block.first_string(*field);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace

void read_exif_facts(std::unique_ptr<ExifSource> source, ImageMeta& meta) noexcept {
  // apply_exif sets facts one at a time and reads values from the source as it goes, so a failed
  // read can leave some already set. The copy undoes them.
  const ImageMeta without_exif = meta;
  try {
    apply_exif(ExifBlock::parse(std::move(source)), meta);
  } catch (...) {
    meta = without_exif;
  }
}

std::optional<CaptureDate> parse_exif_date(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  const std::string_view head = text.substr(0, 19);
  if (head.size() == text.size() && (head == std::string(19, ' ') || head == "    :  :     :  :  "))
    return std::nullopt;
  if (head[4] != ':' || head[7] != ':' || head[10] != ' ' || head[13] != ':' || head[16] != ':')
    return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!is_digit(head[i])) return std::nullopt;
  // "2024:05:17 09:30:00" gives 2024, 5, 17, and "0000:00:00 00:00:00" passes as well, with three
  // zeros.
  return CaptureDate{digits_value(head, 0, 4), digits_value(head, 5, 2), digits_value(head, 8, 2)};
}

void apply_exif(const ExifBlock& block, ImageMeta& meta) {
  if (block.field_count() == 0) return;
  meta.has_exif = true;

  // The number may come from a LONG, of which the low 16 bits are kept: 65542 becomes 6.
  if (const ExifField* field = block.find(ExifDirectory::Primary, kTagOrientation))
    if (const auto value = block.first_number(*field))
      meta.orientation = static_cast<std::uint16_t>(*value & 0xFFFFu);

  // DateTime is only a stand-in for a missing DateTimeOriginal, not for a broken one.
  const bool has_original = block.find(ExifDirectory::Exif, kTagDateTimeOriginal) != nullptr;
  const auto date_text = has_original ? text_of(block, ExifDirectory::Exif, kTagDateTimeOriginal)
                                      : text_of(block, ExifDirectory::Primary, kTagDateTime);
  // Text that is present but does not parse assigns an empty date; without usable text the date
  // stays as it was.
  if (date_text) meta.date = parse_exif_date(*date_text);

  const auto make = text_of(block, ExifDirectory::Primary, kTagMake);
  const auto model = text_of(block, ExifDirectory::Primary, kTagModel);
  if (make && model) {
    meta.camera =
        std::string(trim_white_space(*make)) + " " + std::string(trim_white_space(*model));
  } else if (make || model) {
    meta.camera = std::string(trim_white_space(make ? *make : *model));
  }
}

}  // namespace tw
