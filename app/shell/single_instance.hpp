#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/handover.hpp"
#include "base/unique_fd.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

// The folder of the instance lock and sockets: "tidewell" in $XDG_RUNTIME_DIR, else
// "tidewell-<uid>" in the shared temporary folder (`shared_tmp`). A folder is used only when it
// is a real folder of this user's with mode 0700; one that is not is refused (throws tw::Error
// with the reason). The shared one can be made first by anybody, so when it is refused the
// reason goes to `warn` and "tidewell/run" under $XDG_CACHE_HOME (else ~/.cache) is used.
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

// The first launch's claim: the lock on `<name>.lock` in the runtime folder, held as long as
// this lives, and the socket `<name>.sock` where later launches hand over. Both descriptors
// are close-on-exec, so a restarted program can claim them afresh.
class InstanceClaim {
 public:
  InstanceClaim(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)) {}
  InstanceClaim(InstanceClaim&&) = default;
  InstanceClaim& operator=(InstanceClaim&&) = default;
  ~InstanceClaim();

  // The listening socket (non-blocking) to watch for readiness.
  int listener() const noexcept { return listener_.get(); }

  // The next waiting launch's connection, without waiting; nothing when none waits.
  // Connections of other users are closed unread on the way.
  std::optional<HandoverConnection> accept();

 private:
  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socket_path_;
};

// Claims the single instance, or hands `mine` to the instance that runs and returns nothing.
// Throws tw::Error when neither works (the folder is unusable, or the running instance does
// not take the handover within `patience`).
std::optional<InstanceClaim> claim_single_instance(
    const std::filesystem::path& folder, std::string_view name, const Handover& mine,
    std::chrono::milliseconds patience = std::chrono::milliseconds(3000));

}  // namespace tw
