#pragma once

// The real program on a virtual display with a window manager (run_desktop.sh), driven through
// its test-hook socket, xdotool and ImageMagick: the fixture every desktop test shares.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.hpp"

extern char** environ;

namespace tw::desktop {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs a shell command and returns its standard output.
inline std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof(buffer), pipe))
    out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Waits for `check` to hold. The limit only keeps a broken program from hanging the run: a
// sanitizer build on a busy machine can take many seconds to get there.
template <class F>
bool eventually(F&& check, std::chrono::milliseconds limit = 30000ms) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

// Waits for `pid` to end, at most `limit`; its wait status, or nothing while it still runs.
inline std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  eventually(
      [&] {
        int s = 0;
        if (::waitpid(pid, &s, WNOHANG) == pid) status = s;
        return status.has_value();
      },
      limit);
  return status;
}

// The standard error of the programs a test starts: passed on to the test's own as it comes,
// and searched for GLib's criticals, which are GTK saying the program broke its contract.
class StderrWatch {
 public:
  StderrWatch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end_ = fds[0];
    write_end_ = fds[1];
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~StderrWatch() { finish(); }
  StderrWatch(const StderrWatch&) = delete;
  StderrWatch& operator=(const StderrWatch&) = delete;

  // What a started program gets as its standard error.
  int write_end() const { return write_end_; }

  // Reads what is written so far, stops, and returns the lines that hold a critical. Whatever
  // the programs wrote before they were reaped is in the pipe already, so nothing is lost.
  std::vector<std::string> finish() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      if (::write(stop_, &one, sizeof(one)) != sizeof(one)) std::abort();
      thread_.join();
      for (const int fd : {read_end_, write_end_, stop_})
        ::close(fd);
      if (!partial_.empty()) keep_if_critical(partial_);
    }
    return criticals_;
  }

 private:
  void run() {
    pollfd fds[2] = {{read_end_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) {
        if (!read_some()) return;
        continue;
      }
      if (fds[1].revents != 0) {
        // A child of the program may hold the pipe open after the program itself is gone: read
        // what is there and stop.
        ::fcntl(read_end_, F_SETFL, O_NONBLOCK);
        while (read_some()) {
        }
        return;
      }
    }
  }

  // One read: passed on and split into lines. False at the end of the pipe or when empty.
  bool read_some() {
    char buffer[4096];
    const ssize_t n = ::read(read_end_, buffer, sizeof(buffer));
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(STDERR_FILENO, buffer + done, static_cast<std::size_t>(n - done));
      if (w <= 0) break;
      done += w;
    }
    partial_.append(buffer, static_cast<std::size_t>(n));
    for (auto lf = partial_.find('\n'); lf != std::string::npos; lf = partial_.find('\n')) {
      keep_if_critical(partial_.substr(0, lf));
      partial_.erase(0, lf + 1);
    }
    return true;
  }

  void keep_if_critical(const std::string& line) {
    if (line.find("-CRITICAL **") != std::string::npos) criticals_.push_back(line);
  }

  int read_end_ = -1, write_end_ = -1, stop_ = -1;
  std::string partial_;
  std::vector<std::string> criticals_;
  std::thread thread_;
};

// One user's private folders, shared by every launch of a test.
class Desktop : public ::testing::Test {
 protected:
  Desktop() {
    for (const char* name : {"runtime", "home", "data", "state", "share"})
      fs::create_directories(dir_.path() / name);
    fs::permissions(dir_.path() / "runtime", fs::perms::owner_all);
    env_ = {{"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()},
            {"HOME", (dir_.path() / "home").string()},
            {"KESTRANE_DATA_DIR", (dir_.path() / "data").string()},
            {"XDG_STATE_HOME", (dir_.path() / "state").string()},
            {"XDG_DATA_HOME", (dir_.path() / "share").string()},
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
            {"LANG", "C.UTF-8"},
            // A critical ends the program at once, with the call that raised it on the stack.
            {"G_DEBUG", "fatal-criticals"},
            // GTK, fontconfig and WebKit keep caches until the process ends; only the program's
            // own faults matter here.
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"UBSAN_OPTIONS", "print_stacktrace=1:suppressions=" TIDEWELL_UBSAN_SUPPRESSIONS}};
  }
  ~Desktop() override { end_all(); }

  // Whatever else a test checks, no program it started may have printed a critical.
  void TearDown() override {
    end_all();
    for (const std::string& line : stderr_.finish())
      ADD_FAILURE() << "the program reported a critical: " << line;
  }

  const fs::path& root() const { return dir_.path(); }
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  // Runs `program` from now on instead of the built one.
  void use_program(const fs::path& program) { program_ = program.string(); }
  // Where the program's test hooks listen: in its runtime folder, which a test may move.
  fs::path hook_socket() const { return hook_socket_; }
  void set_hook_socket(fs::path path) { hook_socket_ = std::move(path); }
  // The user's configuration folder: the program's own settings and the autostart entry.
  fs::path config_home() const { return root() / "home" / ".config"; }

  // Starts the program with `args`; does not wait for it.
  pid_t spawn(const std::vector<std::string>& args = {}) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env_)
      vars[k] = v;
    std::vector<std::string> entries;
    for (const auto& [k, v] : vars)
      entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = program_;
    std::vector<std::string> words = args;
    std::vector<char*> argv{program.data()};
    for (auto& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stderr_.write_end(), STDERR_FILENO);
    pid_t pid = 0;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    started_.push_back(pid);
    return pid;
  }

  // Waits until the main page has loaded, shown or not.
  bool main_page_loaded() {
    return eventually(
        [&] {
          const auto state = hook({{"op", "eval"},
                                   {"window", "main"},
                                   {"js", "return location.origin + ' ' + document.readyState;"}});
          // Before the page, the view shows an empty document that is complete at once.
          return state.value("ok", false) && state["value"] == "app://localhost complete";
        },
        60000ms);
  }

  // Starts the program and waits until its main page has loaded.
  pid_t launch(const std::vector<std::string>& args = {}) {
    const pid_t pid = spawn(args);
    EXPECT_TRUE(main_page_loaded()) << "the main page never loaded";
    return pid;
  }

  // Ends the program as a session would, and waits for it.
  int stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::erase(started_, pid);
    return status;
  }

  // A launch that ended by itself and was reaped by the test.
  void forget(pid_t pid) { std::erase(started_, pid); }

  json hook(const json& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, hook_socket().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return json{{"ok", false}, {"error", "no hook socket"}};
    }
    const auto line = request.dump() + "\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    timeval limit{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string reply;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
      reply += c;
    ::close(fd);
    auto parsed = json::parse(reply, nullptr, false);
    return parsed.is_object() ? parsed : json{{"ok", false}, {"error", "no reply"}};
  }

  // Runs `body` as an async function in the main page and returns its value.
  json eval(const std::string& body) {
    const auto reply = hook({{"op", "eval"}, {"window", "main"}, {"js", body}});
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump() << "\n" << body;
    return reply.value("value", json());
  }

  json main_window() {
    const auto reply = hook({{"op", "windows"}});
    for (const auto& w : reply.value("value", json::array()))
      if (w["label"] == "main") return w;
    ADD_FAILURE() << "no main window: " << reply.dump();
    return json::object();
  }

  std::string xid() { return std::to_string(main_window().value("xid", 0ull)); }

  // The page's call of `cmd` through the bridge: its value, or "rejected: " and the message.
  json call(const std::string& cmd, const json& args = json::object()) {
    return eval("try { return await window.webkit.messageHandlers.tidewell.postMessage({cmd: " +
                json(cmd).dump() + ", args: " + args.dump() +
                "}); } catch (e) { return 'rejected: ' + (e && e.message); }");
  }

 private:
  void end_all() {
    for (const pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    started_.clear();
  }

  TempDir dir_;
  StderrWatch stderr_;
  std::map<std::string, std::string> env_;
  std::vector<pid_t> started_;
  std::string program_ = TIDEWELL_PROGRAM;
  fs::path hook_socket_ = dir_.path() / "runtime" / "tidewell" / "test-hooks.sock";
};

}  // namespace tw::desktop
