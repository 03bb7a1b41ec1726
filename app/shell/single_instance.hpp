#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

// What a second launch hands to the running instance.
struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  std::string activation_token;  // empty when the launcher gave none
};

std::string encode_handover(const Handover& handover);
// Nothing for text that is not a handover.
std::optional<Handover> decode_handover(std::string_view text);

// The folder of the instance lock and sockets: "tidewell" in $XDG_RUNTIME_DIR, else a folder
// of this user's own in /tmp. Created with mode 0700; refused when it belongs to another user
// or others may write into it.
std::filesystem::path runtime_folder(const EnvLookup& env = process_env);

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

  // Takes one waiting launch's handover, answers it and closes the connection; nothing when
  // none waits, the peer is another user, or what it sent is no handover. Waits at most
  // `limit` for the peer's bytes.
  std::optional<Handover> accept_one(
      std::chrono::milliseconds limit = std::chrono::milliseconds(500));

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
