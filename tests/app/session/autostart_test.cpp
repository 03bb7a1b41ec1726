#include "app/session/autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string shell_quoted(const std::string& text) {
  gchar* quoted = g_shell_quote(text.c_str());
  std::string out = quoted;
  g_free(quoted);
  return out;
}

// A stand-in for the program at `path`: it writes its name and each argument it was given, one
// per line, into `out` (whole, by a rename) and ends.
void fake_program(const fs::path& path, const fs::path& out) {
  fs::create_directories(path.parent_path());
  const std::string part = shell_quoted(out.string() + ".part");
  write_file(path, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > " + part +
                       "\nmv " + part + " " + shell_quoted(out.string()) + "\n");
  ::chmod(path.c_str(), 0755);
}

// Waits for the stand-in to have written, and takes what it wrote.
std::string arguments_written(const fs::path& out) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::string text = read_all(out);
  fs::remove(out);
  return text;
}

// Started as sessions start an autostart entry, every program path arrives whole, with the one
// argument that says the start is in the background: through GLib's desktop-entry launcher
// (GNOME's), and through a shell, as simpler starters run the Exec line once the file's string
// escapes are undone; the format's quoting is the shell's, so a shell finds any `$` or backquote
// left unescaped.
TEST(AutostartEntry, StartsTheProgramAtAnyPathAsTheSessionWould) {
  TempDir dir;
  const char* const names[] = {
      "tidewell",
      "with space/tidewell",
      "quote\"d/tide'well",
      "dollar $HOME and `false` and $(false)/tidewell",
      "back\\slash\\\\twice\\/tidewell",
      "semi;colon & pipe | <less> (paren) *star? #hash ~tilde/tidewell",
      "Bildschirmfotos \u00fcber \u6f22\u5b57/tidewell",
  };
  int n = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path program = dir.path() / std::to_string(++n) / name;
    const fs::path out = dir.path() / (std::to_string(n) + ".args");
    fake_program(program, out);
    const fs::path entry = dir.path() / std::to_string(n) / "autostart" / "tidewell.desktop";
    write_autostart_entry(entry, program);
    EXPECT_TRUE(autostart_entry_enabled(entry));
    const std::string expected = program.string() + "\n--background\n";

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << read_all(entry);
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    ASSERT_TRUE(launched) << (error ? error->message : "") << "\n" << read_all(entry);
    EXPECT_EQ(arguments_written(out), expected) << read_all(entry);

    char* exec = g_desktop_app_info_get_string(info, "Exec");
    g_object_unref(info);
    ASSERT_NE(exec, nullptr);
    const std::string line = std::string("exec ") + exec;
    g_free(exec);
    const pid_t shell = fork();
    if (shell == 0) {
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(shell, 0);
    int status = 0;
    ::waitpid(shell, &status, 0);
    EXPECT_EQ(arguments_written(out), expected) << line;
  }
}

TEST(AutostartEntry, RefusesAPathTheFormatCannotCarry) {
  struct Case {
    const char* what;
    fs::path program;
    const char* why;
  };
  const Case cases[] = {
      {"relative", "bin/tidewell", "it is not absolute"},
      {"not UTF-8", "/opt/\xff/tidewell", "it is not UTF-8"},
      {"a line break", "/opt/two\nlines/tidewell", "it holds a control character"},
      {"a tab", "/opt/tab\there/tidewell", "it holds a control character"},
      {"a delete", "/opt/del\x7f/tidewell", "it holds a control character"},
      {"a percent sign", "/opt/100%/tidewell", "it holds a percent sign"},
  };
  TempDir dir;
  const fs::path entry = dir.path() / "autostart" / "tidewell.desktop";
  for (const auto& c : cases) {
    try {
      write_autostart_entry(entry, c.program);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain().back(), c.why) << c.what;
      EXPECT_EQ(e.message(),
                "The program's path cannot start it with the session: " + path_to_text(c.program))
          << c.what;
    }
    EXPECT_FALSE(fs::exists(entry)) << c.what;
  }
}

TEST(AutostartEntry, IsEnabledUnlessASessionToolSwitchedItOff) {
  TempDir dir;
  const fs::path entry = dir.path() / "tidewell.desktop";
  const std::string ours = autostart_entry_text("/usr/bin/tidewell");
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: no file
    bool enabled;
  };
  const Case cases[] = {
      {"ours", ours, true},
      {"none", std::nullopt, false},
      {"hidden", ours + "Hidden=true\n", false},
      {"shown again", ours + "Hidden=false\n", true},
      {"switched off in GNOME", "[Desktop Entry]\nExec=tidewell\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"another group only", "[Something Else]\nExec=tidewell\n", false},
      {"not a key file", "Exec tidewell --background", false},
      {"an unreadable flag counts as unset", ours + "Hidden=perhaps\n", true},
  };
  for (const auto& c : cases) {
    fs::remove(entry);
    if (c.text) write_file(entry, *c.text);
    EXPECT_EQ(autostart_entry_enabled(entry), c.enabled) << c.what;
  }
}

// Only what the program wrote is its own: marked, or the very text an earlier version wrote for
// this program. Whatever else is there is the user's, and so is what is no regular file of a
// sane size, which is read at once or not at all.
TEST(AutostartEntry, IsOursOnlyWhenTheProgramWroteIt) {
  TempDir dir;
  const fs::path entry = dir.path() / "tidewell.desktop";
  const fs::path program = "/usr/bin/tidewell";
  const std::string ours = autostart_entry_text(program);
  std::string earlier = ours;
  earlier.erase(earlier.find(kWrittenMark));
  using Kind = AutostartEntry::Kind;
  struct Case {
    const char* what;
    std::function<void()> make;
    AutostartEntry expected;
  };
  const Case cases[] = {
      {"none", [] {}, {Kind::none, false}},
      {"ours", [&] { write_file(entry, ours); }, {Kind::ours, true}},
      {"ours, switched off by a session tool",
       [&] { write_file(entry, ours + "Hidden=true\n"); },
       {Kind::ours, false}},
      {"an earlier version's", [&] { write_file(entry, earlier); }, {Kind::ours, true}},
      {"an earlier version's for another program",
       [&] {
         std::string other = autostart_entry_text("/opt/tidewell/tidewell");
         write_file(entry, other.erase(other.find(kWrittenMark)));
       },
       {Kind::users_own, true}},
      {"the user's own",
       [&] {
         write_file(entry, "[Desktop Entry]\nType=Application\nExec=tidewell --background\n");
       },
       {Kind::users_own, true}},
      {"the user's own, switched off",
       [&] { write_file(entry, "[Desktop Entry]\nExec=tidewell\nHidden=true\n"); },
       {Kind::users_own, false}},
      {"no key file", [&] { write_file(entry, "Exec tidewell"); }, {Kind::users_own, false}},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }, {Kind::users_own, false}},
      {"a folder", [&] { fs::create_directory(entry); }, {Kind::users_own, false}},
      {"a sparse file of 8 GiB",
       [&] {
         write_file(entry, ours);
         ASSERT_EQ(::truncate(entry.c_str(), 8ll << 30), 0);
       },
       {Kind::users_own, false}},
      {"a file larger than any entry",
       [&] { write_file(entry, ours + "#" + std::string(kMaxAutostartEntryBytes, 'x') + "\n"); },
       {Kind::users_own, false}},
      {"a link, even to our own entry",
       [&] {
         write_file(dir.path() / "kept.desktop", ours);
         fs::create_symlink(dir.path() / "kept.desktop", entry);
       },
       {Kind::users_own, false}},
      {"a link to nothing",
       [&] { fs::create_symlink(dir.path() / "nothing", entry); },
       {Kind::users_own, false}},
  };
  for (const auto& c : cases) {
    fs::remove_all(entry);
    c.make();
    EXPECT_EQ(read_autostart_entry(entry, program), c.expected) << c.what;
  }
}

TEST(AutostartEntry, RemovingIsQuietWhenThereIsNone) {
  TempDir dir;
  const fs::path entry = dir.path() / "autostart" / "tidewell.desktop";
  EXPECT_NO_THROW(remove_autostart_entry(entry));
  write_autostart_entry(entry, "/usr/bin/tidewell");
  ASSERT_TRUE(fs::exists(entry));
  remove_autostart_entry(entry);
  EXPECT_FALSE(fs::exists(entry));
  // A folder in its place is no entry to remove quietly.
  fs::create_directories(entry / "inside");
  EXPECT_THROW(remove_autostart_entry(entry), Error);
}

}  // namespace
}  // namespace tw
