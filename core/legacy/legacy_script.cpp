#include "core/legacy/legacy_script.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/number_text.hpp"
#include "base/text.hpp"
#include "imaging/output_format.hpp"

namespace tw {

namespace {

// `text` inside a Lua string literal so that the literal holds exactly that text: quotes,
// backslashes, line breaks and other control characters are escaped, so outside text can
// never end the literal and change the code around it.
std::string lua_escape(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Three digits always, so a digit that follows cannot join the escape.
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\{:03d}", c);
        else
          out += ch;
    }
  }
  return out;
}

// Folder templates were written with either separator; scripts use the slash.
std::string with_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// A number as a Lua expression. Infinities and NaN have no numeral, so they are written as
// expressions with the same value.
std::string lua_number(float value) {
  if (std::isnan(value)) return "(0/0)";
  if (std::isinf(value)) return value < 0 ? "-math.huge" : "math.huge";
  return shortest_decimal(value);
}

struct Piece {
  bool variable;
  std::string text;
};

// Literal text and `{name}` variables; a brace group whose inside is empty or not made of
// ASCII letters and digits stays literal, braces included, and so does an unclosed "{".
std::vector<Piece> cut_template(std::string_view text) {
  std::vector<Piece> pieces;
  const auto literal = [&](std::string_view part) {
    if (!part.empty()) pieces.push_back({false, std::string(part)});
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      literal(text.substr(pos));
      break;
    }
    literal(text.substr(pos, open - pos));
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) {
      literal(text.substr(open));
      break;
    }
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const bool name = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (name)
      pieces.push_back({true, std::string(inside)});
    else
      literal(text.substr(open, close - open + 1));
    pos = close + 1;
  }
  return pieces;
}

// The folder template turned into one Lua expression, and what that expression needs.
class FolderExpression {
 public:
  FolderExpression(std::string_view into, const LegacyConvert* convert) {
    for (const Piece& piece : cut_template(into)) {
      if (!piece.variable) {
        pending_.push_back({false, piece.text});
      } else if (piece.text == "yyyy") {
        format_piece("%04d", "m.date.y");
      } else if (piece.text == "MM") {
        format_piece("%02d", "m.date.m");
      } else if (piece.text == "dd") {
        format_piece("%02d", "m.date.d");
      } else if (piece.text == "w") {
        own_part("tostring(dw)");
        needs_display_size = true;
      } else if (piece.text == "h") {
        own_part("tostring(dh)");
        needs_display_size = true;
      } else if (piece.text == "orientation") {
        own_part("(dw > dh and \"landscape\" or (dw < dh and \"portrait\" or \"square\"))");
        needs_display_size = true;
      } else if (piece.text == "camera") {
        own_part("sanitize_camera(m.camera or \"unknown\")");
        needs_sanitize_camera = true;
      } else if (piece.text == "ext") {
        own_part(convert != nullptr ? "\"" + std::string(output_format_name(convert->format)) + "\""
                                    : "file.ext");
      } else {
        throw Error("模板变量 {" + piece.text + "} 无法映射到脚本，请手工改写 into 后重试");
      }
    }
    lua_path_literal();
  }

  std::string text() const {
    std::string out;
    for (const std::string& part : parts_) {
      if (!out.empty()) out += " .. ";
      out += part;
    }
    return out;
  }

  bool needs_display_size = false;
  bool needs_sanitize_camera = false;

 private:
  struct Pending {
    bool format_spec;
    std::string text;
  };

  void format_piece(const char* spec, const char* argument) {
    pending_.push_back({true, spec});
    arguments_.push_back(argument);
  }

  void own_part(std::string lua) {
    lua_path_literal();
    parts_.push_back(std::move(lua));
  }

  // Turns the pending pieces into one part: a plain string literal, or a string.format call
  // when a date piece is among them (then a literal "%" must be doubled).
  void lua_path_literal() {
    if (pending_.empty()) return;
    const bool formatted = !arguments_.empty();
    std::string body;
    for (const Pending& p : pending_) {
      if (p.format_spec) {
        body += p.text;
        continue;
      }
      std::string text = with_slashes(p.text);
      if (formatted) {
        std::string doubled;
        for (const char c : text) {
          doubled += c;
          if (c == '%') doubled += '%';
        }
        text = std::move(doubled);
      }
      body += lua_escape(text);
    }
    if (formatted) {
      std::string arguments;
      for (const std::string& a : arguments_) {
        if (!arguments.empty()) arguments += ", ";
        arguments += a;
      }
      parts_.push_back("string.format(\"" + body + "\", " + arguments + ")");
    } else {
      parts_.push_back("\"" + body + "\"");
    }
    pending_.clear();
    arguments_.clear();
  }

  std::vector<Pending> pending_;
  std::vector<std::string> arguments_;
  std::vector<std::string> parts_;
};

}  // namespace

std::string legacy_task_script(const LegacyTask& task) {
  std::string out = fmt::format(
      "-- 由 `kestrane migrate` 从 kestrane.toml 任务 \"{0}\" 自动生成。\n"
      "-- 可自由编辑；改完用 `kestrane task validate {0}` 自查。\n"
      "-- 宿主 API 与操作说明见同目录 AI_PROMPT.md。\n"
      "\n",
      task.name);

  if (task.rules.empty() || task.rules.front().actions.empty()) {
    out +=
        "-- 旧任务未配置任何动作，保持不处理（返回 nil = 跳过，与旧行为一致）。\n"
        "function on_file(file)\n"
        "  return nil\n"
        "end\n";
    return out;
  }

  const LegacyRule& rule = task.rules.front();
  const LegacyConvert* convert = nullptr;
  const std::string* into = nullptr;
  for (const LegacyAction& action : rule.actions) {
    if (const auto* c = std::get_if<LegacyConvert>(&action)) convert = c;
    if (const auto* o = std::get_if<LegacyOrganize>(&action); o != nullptr && o->into)
      into = &*o->into;
  }
  const FolderExpression folder(into != nullptr ? *into : std::string_view(), convert);

  out += "function on_file(file)\n";
  const LegacyMatch& match = rule.match;
  if (match.ext) {
    std::string condition;
    for (const std::string& ext : *match.ext) {
      if (!condition.empty()) condition += " and ";
      condition += "file.ext ~= \"" + lua_escape(to_lower(ext)) + "\"";
    }
    // An empty list allows no extension at all: every file is skipped.
    if (condition.empty()) condition = "true";
    out += "  if " + condition + " then return nil end  -- 旧规则 ext 过滤\n";
  }
  out += "  local m = kestrane.probe(file.path)\n";
  out += "  if m == nil then error(\"无法读取图片\") end  -- 与旧行为一致：不可读文件进失败通道\n";
  if (match.min_width)
    out += fmt::format("  if m.width < {} then return nil end  -- 旧规则 min_width\n",
                       *match.min_width);
  if (match.min_height)
    out += fmt::format("  if m.height < {} then return nil end  -- 旧规则 min_height\n",
                       *match.min_height);
  if (match.min_megapixels)
    out += fmt::format(
        "  if m.width * m.height / 1e6 < {} then return nil end  -- 旧规则 min_megapixels\n",
        lua_number(*match.min_megapixels));
  if (match.has_exif)
    out += fmt::format("  if m.has_exif ~= {} then return nil end  -- 旧规则 has_exif\n",
                       *match.has_exif);
  if (folder.needs_sanitize_camera) {
    out +=
        "  local function sanitize_camera(s)\n"
        "    return (s:gsub(\"[\\\\/:*?\\\"<>|'%s]+\", \"-\"):gsub(\"^-+\", \"\"):gsub(\"-+$\", "
        "\"\"))\n"
        "  end\n";
  }
  if (folder.needs_display_size) {
    out +=
        "  local dw, dh = m.width, m.height\n"
        "  if m.orientation >= 5 and m.orientation <= 8 then dw, dh = dh, dw end\n";
  }
  out += "  return {\n";
  if (convert != nullptr) {
    out +=
        fmt::format("    {{ op = \"convert\", format = \"{}\", quality = {}",
                    output_format_name(convert->format), static_cast<unsigned>(convert->quality));
    if (convert->max_kb) out += fmt::format(", max_kb = {}", *convert->max_kb);
    out += " },\n";
  }
  const std::string dir = folder.text();
  if (dir.empty())
    out += "    { op = \"save\" },\n";
  else
    out += "    { op = \"save\", dir = " + dir + " },\n";
  out += "  }\nend\n";
  return out;
}

}  // namespace tw
