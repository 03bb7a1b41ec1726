/*
 * Turns the Lua value a script returned into an ActionPlan, throwing at the first problem it
 * meets. parse_actions checks the outer list and walks it in order; for each entry parse_operation
 * makes an OperationReader, picks a branch by the op field and lets the reader fetch typed fields.
 * One running total of copied bytes is shared by the readers of a plan. A throw can leave values
 * on the Lua stack, so the caller must run this where the stack is reset afterwards.
 */
#include "core/script/plan_validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/script/script_errors.hpp"
#include "core/script/script_vm.hpp"
#include "imaging/output_format.hpp"

namespace tw {
namespace {

constexpr std::string_view kNotAList = "on_file 返回值非法：应为操作表数组或 nil";
constexpr std::string_view kBareOperation =
    "on_file 返回值非法：应为操作表数组（如 { op = 'save' }），或 nil/空表表示跳过";

// A float that holds an integral value, truncated and saturated to 64 bits.
std::optional<std::int64_t> integral_value(double value) {
  // The finite test is needed for infinity, which equals its own truncation. So 80.0 passes, while
  // 80.5 gives nothing.
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  // 2^63 is the first double above the int64 range; -2^63 itself is in it.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // Casting a double outside the int64 range is undefined in C++, so both ends are handled before
  // this: 1e300 has already returned the maximum.
  return static_cast<std::int64_t>(value);
}

// Reads the fields of operation `number`, the table at `table`.
class OperationReader {
 public:
  // `copied` counts the bytes of texts copied out of the state for the whole plan.
  OperationReader(lua_State* L, int table, lua_Integer number, std::int64_t& copied)
      : L_(L), table_(lua_absindex(L, table)), number_(number), copied_(copied) {}

  lua_Integer number() const { return number_; }

  // One string in the state may be referenced by any number of operations, and each of them
  // gets its own copy outside: the copies count against the script's memory limit.
  void count_copy(std::int64_t bytes) {
    copied_ += bytes;
    if (copied_ > kScriptMemoryLimit) throw Error(std::string(kMemoryErrorText));
  }

  std::string string_field(const char* key) {
    const int type = push_field(key);
    if (type == LUA_TNIL) fail(fmt::format("操作 #{} 缺少字段 {}", number_, key));
    if (type != LUA_TSTRING) fail(fmt::format("操作 #{} 的字段 {} 必须是字符串", number_, key));
    return pop_text(key);
  }

  std::optional<std::string> optional_string_field(const char* key) {
    const int type = push_field(key);
    if (type == LUA_TNIL) return pop_absent();
    if (type != LUA_TSTRING) {
      fail(fmt::format("操作 #{} 的字段 {} 必须是字符串或空", number_, key));
    }
    return pop_text(key);
  }

  std::optional<std::int64_t> optional_integer_field(const char* key) {
    const int type = push_field(key);
    if (type == LUA_TNIL) return pop_absent();
    std::optional<std::int64_t> value = pop_integral();
    if (!value) fail(fmt::format("操作 #{} 的字段 {} 必须是整数或空", number_, key));
    return value;
  }

  std::int64_t integer_field(const char* key) {
    const int type = push_field(key);
    if (type == LUA_TNIL) fail(fmt::format("操作 #{} 缺少字段 {}", number_, key));
    std::optional<std::int64_t> value = pop_integral();
    if (!value) fail(fmt::format("操作 #{} 的字段 {} 必须是整数", number_, key));
    return *value;
  }

 private:
  [[noreturn]] static void fail(std::string message) { throw Error(std::move(message)); }

  // Leaves the value on the stack, nil included; each caller then pops it through one of the pop
  // functions or throws. The raw read runs no __index metamethod.
  int push_field(const char* key) {
    lua_pushstring(L_, key);
    return lua_rawget(L_, table_);
  }

  std::nullopt_t pop_absent() {
    lua_pop(L_, 1);
    return std::nullopt;
  }

  // Looks at the value's actual type, so the string "80" is refused although Lua could convert it.
  // A float with an integral value is accepted: 80.0 gives 80.
  std::optional<std::int64_t> pop_integral() {
    std::optional<std::int64_t> value;
    if (lua_isinteger(L_, -1)) {
      value = lua_tointeger(L_, -1);
    } else if (lua_type(L_, -1) == LUA_TNUMBER) {
      value = integral_value(lua_tonumber(L_, -1));
    }
    lua_pop(L_, 1);
    return value;
  }

  std::string pop_text(const char* key) {
    std::size_t size = 0;
    const char* data = lua_tolstring(L_, -1, &size);
    // Counted before the copy, so a text that would pass the limit is not duplicated outside the
    // state.
    count_copy(static_cast<std::int64_t>(size));
    // Must precede the pop, since Lua guarantees `data` only while the string is still referenced.
    // The explicit size keeps zero bytes inside the text.
    std::string text(data, size);
    lua_pop(L_, 1);
    if (is_valid_utf8(text)) return text;
    // Reached only for invalid text, to find the offset for the message; `start` counts bytes from
    // 0.
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      if (!next_code_point(text, pos)) {
        fail(fmt::format("操作 #{} 的字段 {} 不是有效的 UTF-8 文本（无效序列始于第 {} 字节）",
                         number_, key, start));
      }
    }
    return text;
  }

  lua_State* L_;
  int table_;
  lua_Integer number_;
  std::int64_t& copied_;
};

// Values above the 32-bit range are taken as the largest one: no image edge comes near it.
std::optional<std::uint32_t> scale_limit(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  // The value must already be at least 1, since a negative one would wrap in the cast; parse_scale
  // checks that first. 5000000000 becomes 4294967295.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*value, 0xFFFFFFFF));
}

Action parse_convert(OperationReader& op) {
  const std::string format_text = op.string_field("format");
  const std::optional<OutputFormat> format = output_format_from_name(format_text);
  if (!format) {
    throw Error(fmt::format("操作 #{}: convert.format 非法 \"{}\"（仅支持 webp/avif）", op.number(),
                            format_text));
  }
  const std::int64_t quality = op.integer_field("quality");
  if (quality < 1 || quality > 100) {
    throw Error(
        fmt::format("操作 #{}: convert.quality 须为 1..100 的整数，得到 {}", op.number(), quality));
  }
  const std::optional<std::int64_t> max_kb = op.optional_integer_field("max_kb");
  if (max_kb && *max_kb < 1) {
    throw Error(fmt::format("操作 #{}: convert.max_kb 须为正整数，得到 {}", op.number(), *max_kb));
  }
  ConvertAction convert{*format, static_cast<std::uint8_t>(quality), std::nullopt};
  if (max_kb) convert.max_kb = static_cast<std::uint64_t>(*max_kb);
  return convert;
}

Action parse_scale(OperationReader& op) {
  static constexpr const char* kKeys[] = {"max_edge", "max_width", "max_height"};
  std::optional<std::int64_t> limits[3];
  for (int k = 0; k < 3; ++k)
    limits[k] = op.optional_integer_field(kKeys[k]);
  // The ranges are checked only after all three fields have been read, so a max_height of the
  // wrong type is reported ahead of a max_edge of 0.
  for (int k = 0; k < 3; ++k) {
    if (limits[k] && *limits[k] < 1) {
      throw Error(
          fmt::format("操作 #{}: scale.{} 须为正整数，得到 {}", op.number(), kKeys[k], *limits[k]));
    }
  }
  if (!limits[0] && !limits[1] && !limits[2]) {
    throw Error(
        fmt::format("操作 #{}: scale 至少指定 max_edge/max_width/max_height 之一", op.number()));
  }
  return ScaleAction{scale_limit(limits[0]), scale_limit(limits[1]), scale_limit(limits[2])};
}

Action parse_operation(lua_State* L, int table, lua_Integer number, std::int64_t& copied) {
  OperationReader op(L, table, number, copied);
  // Charges the action itself too, so operations without optional texts still add their own size
  // to the total.
  op.count_copy(sizeof(Action));
  const std::string kind = op.string_field("op");
  if (kind == "save") {
    SaveAction save;
    save.dir = op.optional_string_field("dir");
    save.name = op.optional_string_field("name");
    return save;
  }
  if (kind == "convert") return parse_convert(op);
  if (kind == "scale") return parse_scale(op);
  throw Error(fmt::format("操作 #{} 的 op 非法 \"{}\"（仅支持 convert/save/scale）", number, kind));
}

}  // namespace

std::optional<ActionPlan> parse_actions(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (lua_isnil(L, index)) return std::nullopt;
  if (!lua_istable(L, index)) throw Error(std::string(kNotAList));
  const lua_Unsigned count = lua_rawlen(L, index);
  // A length of 0 also fits a table with named keys only, such as { op = 'save' }. lua_next
  // started from nil tells the two apart: it returns 0 when the table has no entries at all.
  if (count == 0) {
    lua_pushnil(L);
    if (lua_next(L, index) == 0) return std::nullopt;
    throw Error(std::string(kBareOperation));
  }
  // Each operation may write a file; a plan of thousands could fill the disk from one photo.
  if (count > kMaxPlanOperations) {
    throw Error(fmt::format("on_file 返回值非法：操作表含 {} 个操作，最多 {} 个", count,
                            kMaxPlanOperations));
  }
  ActionPlan plan;
  std::int64_t copied = 0;
  for (lua_Unsigned i = 1; i <= count; ++i) {
    const auto number = static_cast<lua_Integer>(i);
    // A nil inside the counted length, as a list with a hole can have, fails here as well.
    if (lua_rawgeti(L, index, number) != LUA_TTABLE) {
      throw Error(fmt::format("操作 #{} 不是表", number));
    }
    // The reader makes -1 absolute in its constructor; otherwise the key pushed by push_field
    // would take that place.
    plan.push_back(parse_operation(L, -1, number, copied));
    lua_pop(L, 1);
  }
  return plan;
}

}  // namespace tw
