#pragma once

// A network share without a network: `bindfs SRC MNT` shows SRC again at MNT through FUSE.
// inotify on MNT sees what is written through MNT, but nothing written straight into SRC, as
// with a share that another machine writes. Needs /dev/fuse, the bindfs program and root; a test
// that cannot mount skips and says why.

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tw {

inline constexpr unsigned long kFuseMagic = 0x65735546;

class BindfsMount {
 public:
  // `fuse_options`, when given, go to FUSE as "-o" (for instance "attr_timeout=0", so that
  // every look reaches the source folder, as when a share is listed less often than its
  // client's cache lasts).
  static std::optional<BindfsMount> mount(const std::filesystem::path& source,
                                          const std::filesystem::path& where, std::string& why,
                                          std::string fuse_options = {}) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why = "no FUSE here: /dev/fuse: " + std::string(std::strerror(errno));
      return std::nullopt;
    }
    std::string program;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      const std::string candidate = std::string(dir) + "/bindfs";
      if (::access(candidate.c_str(), X_OK) == 0) program = candidate;
    }
    if (program.empty()) {
      why = "bindfs is not installed (scripts/deps.sh installs it)";
      return std::nullopt;
    }
    std::string src = source.string();
    std::string mnt = where.string();
    // In the foreground, as a child of the test that ends when the test's process does, however
    // that ends: a test stopped by a sanitizer report runs no destructor, and a bindfs of its own
    // kept the share mounted for good. On SIGTERM bindfs unmounts and ends.
    char foreground[] = "-f";
    std::string dash_o = "-o";
    char* argv[] = {program.data(), foreground, src.data(), mnt.data(), nullptr, nullptr, nullptr};
    if (!fuse_options.empty()) {
      argv[4] = dash_o.data();
      argv[5] = fuse_options.data();
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      why = "bindfs could not be started";
      return std::nullopt;
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    BindfsMount mounted(where, pid);
    // Mounted once the folder is a FUSE file system; the bound only keeps a bindfs that neither
    // mounts nor ends from holding the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      struct statfs fs {};
      if (::statfs(mnt.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kFuseMagic)
        return mounted;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        mounted.pid_ = -1;
        why = "bindfs failed to mount " + mnt;
        return std::nullopt;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        why = "bindfs did not mount a FUSE file system at " + mnt;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  BindfsMount(BindfsMount&& other) noexcept
      : where_(std::exchange(other.where_, {})), pid_(std::exchange(other.pid_, -1)) {}
  BindfsMount& operator=(BindfsMount&&) = delete;
  // The bindfs process serving the mount.
  pid_t pid() const { return pid_; }
  // Unmounting ends the bindfs process, which is waited for; one still serving after a while (a
  // file left open in the share) is told to end.
  ~BindfsMount() {
    if (!where_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  BindfsMount(std::filesystem::path where, pid_t pid) : where_(std::move(where)), pid_(pid) {}
  std::filesystem::path where_;
  pid_t pid_ = -1;
};

}  // namespace tw
