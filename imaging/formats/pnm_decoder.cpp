#include "imaging/formats/pnm_decoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "imaging/formats/byte_reader.hpp"

namespace tw {
namespace {

bool is_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments, which run from '#' to the end of the line.
void skip_space(ByteReader& r) {
  while (!r.at_end()) {
    const std::uint8_t c = r.peek();
    if (c == '#') {
      while (!r.at_end() && r.peek() != '\n' && r.peek() != '\r')
        r.skip(1);
    } else if (is_space(c)) {
      r.skip(1);
    } else {
      return;
    }
  }
}

// A decimal number after optional white space and comments.
std::uint32_t read_number(ByteReader& r, const char* what) {
  skip_space(r);
  if (r.at_end()) throw Error("unexpected end of data");
  if (r.peek() < '0' || r.peek() > '9') throw Error(fmt::format("invalid {}", what));
  std::uint64_t value = 0;
  while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
    value = value * 10 + (r.u8() - '0');
    if (value > 0xffffffffu) throw Error(fmt::format("{} out of range", what));
  }
  return static_cast<std::uint32_t>(value);
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;  // samples per pixel
  std::uint32_t maxval = 0;
  PixelLayout layout = PixelLayout::L8;
};

PixelLayout layout_for(std::uint32_t depth, std::uint32_t maxval) {
  const bool wide = maxval > 255;
  switch (depth) {
    case 1:
      return wide ? PixelLayout::L16 : PixelLayout::L8;
    case 2:
      return wide ? PixelLayout::La16 : PixelLayout::La8;
    case 3:
      return wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    case 4:
      return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
  }
  throw Error(fmt::format("unsupported depth {}", depth));
}

void check_header(const Header& h) {
  if (h.width == 0 || h.height == 0) throw Error("image has no pixels");
  if (h.maxval == 0 || h.maxval > 65535)
    throw Error(fmt::format("invalid maximum value {}", h.maxval));
}

// The header lines of P7, up to and including ENDHDR and its line end.
Header read_pam_header(ByteReader& r) {
  Header h;
  std::string tuple_type;
  for (;;) {
    std::string line;
    for (;;) {
      const std::uint8_t c = r.u8();
      if (c == '\n') break;
      if (line.size() > 1024) throw Error("header line too long");
      line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const auto key_end = line.find_first_of(" \t", start);
    const std::string key = line.substr(start, key_end - start);
    const auto value_start =
        key_end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", key_end);
    std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.pop_back();

    if (key == "ENDHDR") break;
    if (key == "TUPLTYPE") {
      tuple_type = value;
      continue;
    }
    std::uint32_t* field = key == "WIDTH"    ? &h.width
                           : key == "HEIGHT" ? &h.height
                           : key == "DEPTH"  ? &h.depth
                           : key == "MAXVAL" ? &h.maxval
                                             : nullptr;
    if (!field) throw Error(fmt::format("unknown header field \"{}\"", key));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
    ByteReader number({bytes, value.size()});
    *field = read_number(number, key.c_str());
    if (!number.at_end()) throw Error(fmt::format("invalid {}", key));
  }
  check_header(h);

  struct Known {
    std::string_view name;
    std::uint32_t depth;
  };
  static constexpr Known kKnown[] = {
      {"BLACKANDWHITE", 1},   {"GRAYSCALE", 1}, {"BLACKANDWHITE_ALPHA", 2},
      {"GRAYSCALE_ALPHA", 2}, {"RGB", 3},       {"RGB_ALPHA", 4}};
  const auto known = std::find_if(std::begin(kKnown), std::end(kKnown),
                                  [&](const Known& k) { return k.name == tuple_type; });
  if (known != std::end(kKnown) && known->depth != h.depth)
    throw Error(fmt::format("tuple type {} with depth {}", tuple_type, h.depth));
  h.layout = layout_for(h.depth, h.maxval);
  return h;
}

// Stores one sample scaled from 0..maxval to the layout's full range.
class SampleWriter {
 public:
  SampleWriter(DecodedImage& image, std::uint32_t maxval)
      : out_(image.pixels.data()), wide_(bytes_per_sample(image.layout) == 2), maxval_(maxval) {}

  void put(std::uint32_t value) {
    value = std::min(value, maxval_);  // a sample above the maximum counts as the maximum
    const std::uint32_t full = wide_ ? 65535 : 255;
    if (maxval_ != full) value = (std::uint64_t{value} * full + maxval_ / 2) / maxval_;
    if (wide_) {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(out_, &v, 2);
      out_ += 2;
    } else {
      *out_++ = static_cast<std::uint8_t>(value);
    }
  }

 private:
  std::uint8_t* out_;
  bool wide_;
  std::uint32_t maxval_;
};

}  // namespace

DecodedImage decode_pnm(const InputFile& file) {
  const std::vector<std::uint8_t> bytes = file.read_from(0);
  const std::span<const std::uint8_t> data(bytes);
  ByteReader r(data);
  if (r.u8() != 'P') throw Error("not a PNM file");
  const std::uint8_t kind = r.u8();
  if (kind < '1' || kind > '7') throw Error("not a PNM file");

  Header h;
  if (kind == '7') {
    if (!is_space(r.u8())) throw Error("not a PNM file");
    h = read_pam_header(r);
  } else {
    h.width = read_number(r, "width");
    h.height = read_number(r, "height");
    const bool bitmap = kind == '1' || kind == '4';
    h.maxval = bitmap ? 1 : read_number(r, "maximum value");
    h.depth = kind == '3' || kind == '6' ? 3 : 1;
    check_header(h);
    h.layout = layout_for(h.depth, h.maxval);
    // A single white-space byte ends the header of the binary kinds; the plain ones may have
    // more, skipped with the samples.
    if (!is_space(r.u8())) throw Error("invalid header end");
  }

  check_decoded_size(h.width, h.height, h.layout);
  const std::uint64_t samples = std::uint64_t{h.width} * h.height * h.depth;
  const bool plain = kind <= '3';
  const unsigned sample_size = h.maxval > 255 ? 2 : 1;
  const std::uint64_t row_bytes = (std::uint64_t{h.width} + 7) / 8;
  // Every sample takes at least one byte (a plain bitmap digit or a binary byte), so a short
  // file fails before the picture is allocated.
  const std::uint64_t needed = kind == '4' ? row_bytes * h.height
                               : plain     ? samples
                                           : samples * sample_size;
  if (r.remaining() < needed) throw Error("unexpected end of data");

  DecodedImage image = allocate_image(h.width, h.height, h.layout);
  if (kind == '1' || kind == '4') {
    // A set bit is black.
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t y = 0; y < h.height; ++y) {
      if (kind == '4') {
        const auto row = r.bytes(row_bytes);
        for (std::uint32_t x = 0; x < h.width; ++x)
          *out++ = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        continue;
      }
      for (std::uint32_t x = 0; x < h.width; ++x) {
        skip_space(r);
        const std::uint8_t c = r.u8();
        if (c != '0' && c != '1') throw Error("invalid bitmap digit");
        *out++ = c == '1' ? 0 : 255;
      }
    }
    return image;
  }

  SampleWriter writer(image, h.maxval);
  if (plain) {
    for (std::uint64_t i = 0; i < samples; ++i)
      writer.put(read_number(r, "sample"));
  } else {
    const auto bytes = r.bytes(samples * sample_size);
    for (std::uint64_t i = 0; i < samples; ++i)
      writer.put(sample_size == 2 ? load_be16(bytes.data() + i * 2) : bytes[i]);
  }
  return image;
}

}  // namespace tw
