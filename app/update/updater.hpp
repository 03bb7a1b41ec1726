#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/update/manifest.hpp"
#include "app/update/minisign.hpp"
#include "app/update/version.hpp"

namespace tw {

struct UpdaterConfig {
  std::string endpoint;           // the manifest's https address
  std::string pubkey;             // base64 of a minisign public-key file
  std::filesystem::path ca_file;  // empty: the system's authorities
  std::string current_version;    // of the running program
  std::filesystem::path program;  // the running program's real path, saved at start
  std::string platform = std::string(update_platform());
  std::uint64_t max_manifest_bytes = 64 * 1024;
  std::uint64_t max_download_bytes = 512ull * 1024 * 1024;
  std::string user_agent = "tidewell-updater";
  // Where the note about a program that cannot be replaced goes (tests listen here); the log at
  // INFO otherwise. That is how an installed program is meant to be, not a fault.
  std::function<void(const std::string&)> note;
};

// What a check found, under the handle the page refers to it by.
struct UpdateOffer {
  std::uint64_t rid = 0;
  UpdateManifest manifest;
};

// The download's progress, from the thread that downloads.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// Checks for, downloads, verifies and installs a new version of the running program. Safe to
// call from several threads; checks and downloads block.
class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // A newer version, or nothing: none is newer, or the program cannot be replaced by this
  // user (then a note is logged, once). Throws tw::Error when the check fails.
  std::optional<UpdateOffer> check();

  // The offer a check returned, by its handle.
  std::optional<UpdateOffer> offer(std::uint64_t rid) const;

  // Downloads the offer beside the program, verifies its signature and replaces the program
  // with it. Throws tw::Error when any step fails; the program is then unchanged. One
  // download at a time.
  void download_and_install(const UpdateOffer& offer, const DownloadEvents& events);

  // Ends a running exchange soon, with a failure; every later one fails at once. For leaving
  // the program without waiting for a download.
  void stop() { stopping_ = true; }

 private:
  UpdaterConfig config_;
  Version current_;
  MinisignPublicKey key_;
  std::atomic<bool> noted_{false};
  std::atomic<bool> downloading_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, UpdateOffer> offers_;
};

}  // namespace tw
