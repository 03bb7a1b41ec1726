#pragma once

// A network share without a network: `bindfs SRC MNT` shows SRC again at MNT through FUSE.
// inotify on MNT sees what is written through MNT, but nothing written straight into SRC, as
// with a share that another machine writes. Needs /dev/fuse, the bindfs program and root; a test
// that cannot mount skips and says why.

#include <spawn.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

extern char** environ;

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
    std::string dash_o = "-o";
    char* argv[] = {program.data(), src.data(), mnt.data(), nullptr, nullptr, nullptr};
    if (!fuse_options.empty()) {
      argv[3] = dash_o.data();
      argv[4] = fuse_options.data();
    }
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      why = "bindfs could not be started";
      return std::nullopt;
    }
    // bindfs goes to the background once the file system is mounted.
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      why = "bindfs failed to mount " + mnt;
      return std::nullopt;
    }
    BindfsMount mounted(where);
    struct statfs fs {};
    if (::statfs(mnt.c_str(), &fs) != 0 || static_cast<unsigned long>(fs.f_type) != kFuseMagic) {
      why = "bindfs did not mount a FUSE file system at " + mnt;
      return std::nullopt;
    }
    return mounted;
  }

  BindfsMount(BindfsMount&& other) noexcept : where_(std::exchange(other.where_, {})) {}
  BindfsMount& operator=(BindfsMount&&) = delete;
  // Unmounting ends the bindfs process.
  ~BindfsMount() {
    if (!where_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
  }

 private:
  explicit BindfsMount(std::filesystem::path where) : where_(std::move(where)) {}
  std::filesystem::path where_;
};

}  // namespace tw
