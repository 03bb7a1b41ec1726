/*
 * GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
 * ImageMeta; a missing camera or date prints as none.
 */
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "imaging/image_meta.hpp"

namespace tw {

// Readable ImageMeta in test failure messages.
inline void PrintTo(const ImageMeta& m, std::ostream* os) {
  *os << m.width << "x" << m.height << " orientation " << m.orientation
      << (m.has_exif ? " exif" : " no-exif") << " camera ";
  if (m.camera)
    *os << '"' << *m.camera << '"';
  else
    *os << "none";
  *os << " date ";
  if (m.date)
    *os << m.date->year << "-" << m.date->month << "-" << m.date->day;
  else
    *os << "none";
}

}  // namespace tw
