/*
 * Checks what scripts print by pointing the process's standard output at a temporary file, running
 * the scripts one after another and reading the file back. The tests cover the byte budget that
 * cuts a run's output and the conversion of arguments to text. The redirect must have ended before
 * the file is read, because only then is buffered text sure to be in it.
 */
#include "core/script/script_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "core/script/file_info.hpp"
#include "core/script/run_on_file.hpp"
#include "tests/core/script/run_clocks.hpp"
#include "tests/core/script/script_cases.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

// Standard output sent to `file` while this lives; restored even when a check fails inside.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::filesystem::path& file) : saved_(::dup(STDOUT_FILENO)) {
    // Text already buffered belongs to the old target, so it goes out before the descriptor is
    // switched.
    std::fflush(stdout);
    const UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // After a throw here the destructor does not run, and need not: standard output has not been
    // switched yet.
    if (!out || !saved_ || ::dup2(out.get(), STDOUT_FILENO) < 0) {
      throw std::runtime_error("cannot send standard output to a file");
    }
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;
  ~StdoutToFile() {
    // The stdio buffer outlives the switch of descriptors: text left in it would go to the real
    // standard output and be missing from the file.
    std::fflush(stdout);
    ::dup2(saved_.get(), STDOUT_FILENO);
  }

 private:
  UniqueFd saved_;
};

using test::kPngFile;

// What the script's runs print, one run per entry of `sources`.
std::string printed_by(const std::vector<std::string>& sources) {
  TempDir dir;
  const auto file = dir.path() / "stdout";
  {
    const StdoutToFile redirect(file);
    for (const std::string& source : sources)
      run_on_file(source, kPngFile, still_clock());
  }
  return read_file(file);
}

// Lua's print: tostring of each argument, tabs between them, a line feed.
std::string lines_of(int count) {
  // A line takes 61 bytes plus the digits of its number: 9 x 62 + 90 x 63 + 900 x 64 + 26 x 65 =
  // 65,518 for 1,025 lines.
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += std::to_string(i) + "\t" + std::string(50, 'x') + "\ttrue\tnil\n";
  return text;
}

TEST(ScriptPrint, EachRunPrintsAtMostItsBudget) {
  const auto script = [](int lines) {
    return "for i = 1, " + std::to_string(lines) +
           " do print(i, ('x'):rep(50), true, nil) end\nfunction on_file(f) end";
  };
  // 1,025 lines take 65,518 bytes; the 1,026th is cut.
  const std::string all = lines_of(2000);
  ASSERT_EQ(lines_of(1025).size(), 65518u);
  const struct {
    int lines;
    std::string expected;
  } cases[] = {
      {10, lines_of(10)},
      {1025, lines_of(1025)},
      {1026, all.substr(0, kScriptPrintBudget)},
      {2000, all.substr(0, kScriptPrintBudget)},
      {1'000'000, all.substr(0, kScriptPrintBudget)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(printed_by({script(c.lines)}), c.expected);
  }
  // The budget is per run; on_file shares the chunk's.
  EXPECT_EQ(printed_by({script(2000), script(10)}),
            all.substr(0, kScriptPrintBudget) + lines_of(10));
  // 65,530 letters and a line feed leave five of 65,536 bytes for on_file, so 'bcdefgh' is cut to
  // 'bcdef'.
  EXPECT_EQ(printed_by({"print(('a'):rep(65530))\nfunction on_file(f) print('bcdefgh') end"}),
            std::string(65530, 'a') + "\nbcdef");
}

TEST(ScriptPrint, ConvertsAsLuasPrintDoes) {
  EXPECT_EQ(printed_by({"print()\nprint(1, 2.5, 'x', setmetatable({}, {__tostring = function() "
                        "return 'mine' end}))\nfunction on_file(f) end"}),
            "\n1\t2.5\tx\tmine\n");
  const std::string text = error_text([] {
    run_on_file(
        "print(setmetatable({}, {__tostring = function() return {} end}))\n"
        "function on_file(f) end",
        kPngFile, still_clock());
  });
  EXPECT_NE(text.find("'__tostring' must return a string"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw
