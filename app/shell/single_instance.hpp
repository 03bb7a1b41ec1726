#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/handover.hpp"
#include "base/unique_fd.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

// The instance lock in the data folder.
inline constexpr const char* kInstanceLockName = "instance.lock";

// The name of the instance socket in the runtime folder for the data folder `data`:
// "instance-" and 16 hex digits of a hash of the folder's real path, ".sock". Programs of two
// data folders each have an instance, and so a socket, of their own; the lock in the data folder
// still decides, so two paths to one folder make one instance.
std::string instance_socket_name(const std::filesystem::path& data);

// The folder of the instance socket: "tidewell" in $XDG_RUNTIME_DIR, else "tidewell-<uid>" in
// the shared temporary folder (`shared_tmp`). A folder is used only when it is a real folder of
// this user's with mode 0700. Either can be made first by anybody where its parent is shared, so
// when it is refused the reason goes to `warn` and "tidewell/run" under $XDG_CACHE_HOME (else
// ~/.cache) is used; throws tw::Error when that cannot be used either.
std::filesystem::path runtime_folder(const EnvLookup& env = process_env,
                                     const std::filesystem::path& shared_tmp = "/tmp",
                                     const std::function<void(const std::string&)>& warn = nullptr);

// One later launch's connection while its hand-over arrives. Nothing here waits: each read
// takes what the peer has sent so far.
class HandoverConnection {
 public:
  enum class State {
    reading,  // more to come
    done,     // the whole hand-over is in and has been acknowledged
    failed,   // the peer went away, sent too much or sent something else: drop it
  };

  explicit HandoverConnection(UniqueFd peer) : peer_(std::move(peer)) {}

  // The non-blocking socket to watch for readiness.
  int fd() const noexcept { return peer_.get(); }
  State read_available();
  // The hand-over, once done.
  const Handover& handover() const { return *handover_; }

 private:
  UniqueFd peer_;
  std::string text_;
  std::optional<Handover> handover_;
};

// The first launch's claim: the lock on a file in the data folder, held as long as this lives,
// and the socket where later launches hand over, whose path the lock file holds. The lock
// lives where no other user reaches and the runtime folder's fate cannot touch it, so one
// instance stays one whatever happens to the socket's folder; launches find the socket through
// the lock file, whatever folder they would choose. Both descriptors are close-on-exec, so a
// restarted program can claim them afresh.
class InstanceClaim {
 public:
  // Holds `lock` (already locked) and listens at `socket_path`. Throws tw::Error.
  InstanceClaim(UniqueFd lock, std::filesystem::path socket_path);
  InstanceClaim(InstanceClaim&&) = default;
  InstanceClaim& operator=(InstanceClaim&&) = default;
  ~InstanceClaim();

  // The listening socket (non-blocking) to watch for readiness.
  int listener() const noexcept { return listener_.get(); }
  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }

  // Whether the socket file is still the one this claim listens on: somebody may have removed
  // it, or its folder.
  bool socket_in_place() const;
  // Listens at `socket_path` from now on, and records it for later launches. Throws tw::Error.
  void listen_at(std::filesystem::path socket_path);

  // The next waiting launch's connection, without waiting; nothing when none waits.
  // Connections of other users are closed unread on the way.
  std::optional<HandoverConnection> accept();

 private:
  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socket_path_;
  std::pair<dev_t, ino_t> socket_id_{};
};

// Claims the single instance through the lock file `lock_path` (its folder must exist),
// listening at `socket_path`; or hands `mine` to the instance that runs, at the socket its lock
// file names, and returns nothing. Throws tw::Error when neither works (the lock file cannot be
// had, or the running instance does not take the hand-over within `patience`).
std::optional<InstanceClaim> claim_single_instance(
    const std::filesystem::path& lock_path, const std::filesystem::path& socket_path,
    const Handover& mine, std::chrono::milliseconds patience = std::chrono::milliseconds(3000));

}  // namespace tw
