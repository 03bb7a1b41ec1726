/*
 * Builds the table of legacy tasks paired with the exact Lua body each must be translated into.
 * Small helpers supply the recurring pieces of a script, and a case joins them in a fixed order:
 * an optional extension check, the probe, local helpers or further conditions, then the returned
 * plan. Expected text is spelled out rather than generated, so a change of one space or quote in
 * the translator shows up. Cases are independent, but a change to a shared piece alters every
 * expectation that uses it.
 */
#include "legacy_script_cases.hpp"

#include <limits>

namespace tw {

namespace {

// Expected when there is no first rule or it has no actions. The file is not even probed, so an
// unreadable image is skipped here instead of raising an error.
constexpr const char* kNoAction =
    R"(-- 旧任务未配置任何动作，保持不处理（返回 nil = 跳过，与旧行为一致）。
function on_file(file)
  return nil
end
)";

// The lines every translated rule has before its conditions...
std::string opening(const std::string& ext_line = "") {
  // The extension line sits before the probe, so a file it rejects is never opened and cannot fail
  // as unreadable.
  return "function on_file(file)\n" + ext_line +
         "  local m = kestrane.probe(file.path)\n"
         "  if m == nil then error(\"无法读取图片\") end  -- 与旧行为一致：不可读文件进失败通道\n";
}

// ...and the plan it returns.
std::string plan(const std::string& lines) {
  // `lines` must hold complete operations, each with its own indent, comma and newline; nothing is
  // added between them.
  return "  return {\n" + lines + "  }\nend\n";
}

// Plans end with a save even when the rule only converts; without `dir` no folder is named.
constexpr const char* kSave = "    { op = \"save\" },\n";
// `dir` is a Lua expression, not plain text, so a literal needs its own quotes: `"\"out\""` gives
// `dir = "out"`, while `file.ext` is passed bare.
std::string save_in(const std::string& dir) {
  return "    { op = \"save\", dir = " + dir + " },\n";
}

// Turns each run of separators, quotes or blanks into one dash, then trims dashes at both ends: `
// EOS/R 5 ` becomes `-EOS-R-5-`, then `EOS-R-5`. Without it a slash in a camera name would add a
// folder level. The outer parentheses drop the count that `gsub` returns as a second value.
constexpr const char* kSanitize =
    "  local function sanitize_camera(s)\n"
    "    return (s:gsub(\"[\\\\/:*?\\\"<>|'%s]+\", \"-\"):gsub(\"^-+\", \"\"):gsub(\"-+$\", "
    "\"\"))\n"
    "  end\n";
// Orientations 5 to 8 are turned by a quarter, so the sides swap: 4000 by 3000 with orientation 6
// counts as 3000 by 4000, a portrait.
constexpr const char* kDisplaySize =
    "  local dw, dh = m.width, m.height\n"
    "  if m.orientation >= 5 and m.orientation <= 8 then dw, dh = dh, dw end\n";

// `with_ext({})` gives a list that is present but empty, which matches no file. That differs from
// a default match, which has no extension condition.
LegacyMatch with_ext(std::vector<std::string> ext) {
  LegacyMatch m;
  m.ext = std::move(ext);
  return m;
}

// The value stays a float so its shortest digits can be checked: 0.1f must print as 0.1, not as
// the longer number it becomes when widened to double. Infinity has no numeric literal in Lua, so
// `math.huge` is expected.
LegacyMatch with_megapixels(float value) {
  LegacyMatch m;
  m.min_megapixels = value;
  return m;
}

}  // namespace

// Control characters are expected as three-digit decimal escapes. Byte 0x7f followed by `1`
// becomes `\1271`, which Lua reads as `\127` and then `1`; a shorter escape could absorb the next
// digit. The C++ input splits its literal after `\x7f` for the same reason.
std::vector<ScriptCase> legacy_script_cases() {
  constexpr auto webp = OutputFormat::WebP;
  constexpr auto avif = OutputFormat::Avif;
  // A `std::string` rather than a `const char*`, so that `webp80 + kSave` concatenates.
  const std::string webp80 = "    { op = \"convert\", format = \"webp\", quality = 80 },\n";

  LegacyMatch every_condition;
  // Upper case on purpose: the script must compare with `jpg`, and in the order listed.
  every_condition.ext = std::vector<std::string>{"JPG", "png"};
  every_condition.min_width = 1000;
  // Zero is still a condition that was set, so its check is written out although no height can
  // fail it.
  every_condition.min_height = 0;
  every_condition.min_megapixels = 2.0f;
  // False demands a file without EXIF; leaving it unset would produce no check.
  every_condition.has_exif = false;

  LegacyMatch half_megapixel_exif;
  half_megapixel_exif.min_megapixels = 0.5f;
  half_megapixel_exif.has_exif = true;

  // The last convert replaces earlier ones entirely. An organize without `into` leaves the earlier
  // folder standing, but an empty `into` clears it. In templates, text next to date parts is
  // gathered into one `string.format`, where a percent sign must be doubled; a camera part ends
  // that group. So `{yyyy}%/{camera}/%{MM}` gives `%04d%%/` with the year, the cleaned camera
  // name, and `/%%%02d` with the month, joined by `..`. Text with no date part stays a plain
  // literal, and `50%` keeps its single sign.
  std::vector<ScriptCase> cases = {
      {"no rules", task_with_rules("t", {}), kNoAction},
      {"only the first rule counts, even without actions",
       task_with_rules("t", {rule({}, {}), rule({}, {convert(webp, 80)})}), kNoAction},
      {"the second rule is not translated",
       task_with_rules("t", {rule({}, {convert(webp, 80)}),
                             rule(with_ext({"png"}), {convert(avif, 50), organize("{yyyy}")})}),
       opening() + plan(webp80 + kSave)},
      {"the last convert decides",
       task_with_rules("t", {rule({}, {convert(avif, 60), convert(webp, 75, 300), organize({})})}),
       opening() +
           plan("    { op = \"convert\", format = \"webp\", quality = 75, max_kb = 300 },\n" +
                std::string(kSave))},
      {"qualities and sizes as read", task_with_rules("t", {rule({}, {convert(avif, 0, 0)})}),
       opening() + plan("    { op = \"convert\", format = \"avif\", quality = 0, max_kb = 0 },\n" +
                        std::string(kSave))},
      {"quality beyond 100 stays", task_with_rules("t", {rule({}, {convert(webp, 255)})}),
       opening() + plan("    { op = \"convert\", format = \"webp\", quality = 255 },\n" +
                        std::string(kSave))},
      {"organize alone", task_with_rules("t", {rule({}, {organize("out")})}),
       opening() + plan(save_in("\"out\""))},
      {"the last organize with an into decides",
       task_with_rules("t", {rule({}, {organize("first"), organize("second"), organize({})})}),
       opening() + plan(save_in("\"second\""))},
      {"an empty into means no folder",
       task_with_rules("t", {rule({}, {organize("first"), organize("")})}),
       opening() + plan(kSave)},
      {"date folders",
       task_with_rules("t", {rule({}, {convert(webp, 80), organize("{yyyy}/{MM}")})}),
       opening() + plan(webp80 + save_in("string.format(\"%04d/%02d\", m.date.y, m.date.m)"))},
      {"camera under a literal folder written with a backslash",
       task_with_rules("t", {rule({}, {organize("Photos\\{camera}")})}),
       opening() + kSanitize +
           plan(save_in("\"Photos/\" .. sanitize_camera(m.camera or \"unknown\")"))},
      {"orientation and display size",
       task_with_rules("t", {rule({}, {organize("{orientation}/{w}x{h}")})}),
       opening() + kDisplaySize +
           plan(
               save_in("(dw > dh and \"landscape\" or (dw < dh and \"portrait\" or \"square\")) .. "
                       "\"/\" .. tostring(dw) .. \"x\" .. tostring(dh)"))},
      {"camera and display size together, sanitize first",
       task_with_rules("t", {rule({}, {organize("{camera}/{w}")})}),
       opening() + kSanitize + kDisplaySize +
           plan(save_in("sanitize_camera(m.camera or \"unknown\") .. \"/\" .. tostring(dw)"))},
      {"a percent sign is doubled only inside string.format",
       task_with_rules("t", {rule({}, {organize("100%/{dd}")})}),
       opening() + plan(save_in("string.format(\"100%%/%02d\", m.date.d)"))},
      {"a percent sign without a date piece stays single",
       task_with_rules("t", {rule({}, {organize("50%")})}), opening() + plan(save_in("\"50%\""))},
      {"text before a camera part is flushed without formatting",
       task_with_rules("t", {rule({}, {organize("{yyyy}%/{camera}/%{MM}")})}),
       opening() + kSanitize +
           plan(save_in("string.format(\"%04d%%/\", m.date.y) .. sanitize_camera(m.camera or "
                        "\"unknown\") .. string.format(\"/%%%02d\", m.date.m)"))},
      {"brace groups that are not variables stay literal",
       task_with_rules("t", {rule({}, {organize("{a-b}/{}/{yyyy")})}),
       opening() + plan(save_in("\"{a-b}/{}/{yyyy\""))},
      {"ext follows the conversion",
       task_with_rules("t", {rule({}, {convert(avif, 70), organize("by-{ext}")})}),
       opening() + plan("    { op = \"convert\", format = \"avif\", quality = 70 },\n" +
                        save_in("\"by-\" .. \"avif\""))},
      {"ext without a conversion is the file's",
       task_with_rules("t", {rule({}, {organize("{ext}")})}),
       opening() + plan(save_in("file.ext"))},
      {"every condition", task_with_rules("t", {rule(every_condition, {convert(webp, 80)})}),
       opening("  if file.ext ~= \"jpg\" and file.ext ~= \"png\" then return nil end  -- 旧规则 "
               "ext 过滤\n") +
           "  if m.width < 1000 then return nil end  -- 旧规则 min_width\n"
           "  if m.height < 0 then return nil end  -- 旧规则 min_height\n"
           "  if m.width * m.height / 1e6 < 2 then return nil end  -- 旧规则 min_megapixels\n"
           "  if m.has_exif ~= false then return nil end  -- 旧规则 has_exif\n" +
           plan(webp80 + kSave)},
      {"fractional megapixels and has_exif true",
       task_with_rules("t", {rule(half_megapixel_exif, {organize("x")})}),
       opening() +
           "  if m.width * m.height / 1e6 < 0.5 then return nil end  -- 旧规则 min_megapixels\n"
           "  if m.has_exif ~= true then return nil end  -- 旧规则 has_exif\n" +
           plan(save_in("\"x\""))},
      {"megapixels keep single-precision digits",
       task_with_rules("t", {rule(with_megapixels(0.1f), {organize("x")})}),
       opening() +
           "  if m.width * m.height / 1e6 < 0.1 then return nil end  -- 旧规则 min_megapixels\n" +
           plan(save_in("\"x\""))},
      {"megapixels beyond any image",
       task_with_rules(
           "t", {rule(with_megapixels(std::numeric_limits<float>::infinity()), {organize("x")})}),
       opening() +
           "  if m.width * m.height / 1e6 < math.huge then return nil end  -- 旧规则 "
           "min_megapixels\n" +
           plan(save_in("\"x\""))},
      {"an empty ext list skips every file",
       task_with_rules("t", {rule(with_ext({}), {convert(webp, 80)})}),
       opening("  if true then return nil end  -- 旧规则 ext 过滤\n") + plan(webp80 + kSave)},
      {"extensions are escaped, not cut",
       task_with_rules(
           "t", {rule(with_ext({"a\"b", "c\\d", "E\nF", "g\x01h", "Ä"}), {convert(webp, 80)})}),
       opening("  if file.ext ~= \"a\\\"b\" and file.ext ~= \"c\\\\d\" and file.ext ~= "
               "\"e\\nf\" and file.ext ~= \"g\\001h\" and file.ext ~= \"ä\" then return nil end  "
               "-- 旧规则 ext 过滤\n") +
           plan(webp80 + kSave)},
      {"template text cannot end its literal",
       task_with_rules("t", {rule({}, {organize("a\"b\nc\r\t\x7f"
                                                "1/{camera}\") os.exit() --")})}),
       opening() + kSanitize +
           plan(save_in("\"a\\\"b\\nc\\r\\t\\1271/\" .. sanitize_camera(m.camera or \"unknown\") "
                        ".. \"\\\") os.exit() --\""))},
      {"template text inside string.format is escaped too",
       task_with_rules("t", {rule({}, {organize("{yyyy}\"\n%")})}),
       opening() + plan(save_in("string.format(\"%04d\\\"\\n%%\", m.date.y)"))},
      {"names appear in the header unchanged", task_with_rules("照片 整理 ..", {}), kNoAction},
  };
  // The last case changes nothing but the task name and still expects the no-action body, since
  // the name belongs to the header, which `body` leaves out.
  return cases;
}

}  // namespace tw
