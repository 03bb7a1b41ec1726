/*
 * Fetches a manifest, offers its version if it is newer than the running one, and on request
 * downloads, verifies and installs it. check stores each offer under a growing handle, offer looks
 * one up, and download_and_install works from the offer it is given. The mutex guards the stored
 * offers and the handle counter, while atomic flags carry the one-time note, the single download
 * and the stop request between threads. Configuration, version and key are set in the constructor
 * and only read afterwards, so they need no lock.
 */
#include "app/update/updater.hpp"

#include <cstddef>
#include <utility>

#include "app/update/http_get.hpp"
#include "app/update/program_file.hpp"
#include "base/error.hpp"
#include "core/log/log.hpp"

namespace tw {

namespace {
constexpr std::size_t kKeptOffers = 8;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  // Version and key are parsed here, so an unusable configuration fails at construction, not at
  // the first check.
  const auto current = parse_version(config_.current_version);
  if (!current)
    throw Error("The program's version `" + config_.current_version + "` is not a version");
  current_ = *current;
  key_ = with_context("The updater's public key is unusable",
                      [&] { return parse_minisign_public_key(decode_base64(config_.pubkey)); });
  if (!config_.note) config_.note = [](const std::string& text) { log_line("INFO", text); };
}

std::optional<UpdateOffer> Updater::check() {
  if (!can_replace_program(config_.program)) {
    // exchange returns the previous value, so of several threads only the first sees false and
    // writes the note.
    if (!noted_.exchange(true))
      config_.note("Updates come with the system's package manager: this user cannot replace " +
                   config_.program.string());
    return std::nullopt;
  }
  return with_context("Failed to check for updates", [&]() -> std::optional<UpdateOffer> {
    HttpGet get;
    get.url = config_.endpoint;
    get.user_agent = config_.user_agent;
    get.ca_file = config_.ca_file;
    get.max_bytes = config_.max_manifest_bytes;
    get.stall_timeout = std::chrono::seconds(30);
    get.cancelled = [this] { return stopping_.load(); };
    auto manifest = parse_update_manifest(http_get_text(get), config_.platform);
    // An equal version is no update, and build metadata does not count: 1.2.0+b brings no offer to
    // a running 1.2.0. The lock is taken only after the download, so offer() does not wait for the
    // network.
    if (manifest.version <= current_) return std::nullopt;
    std::lock_guard lock(mutex_);
    UpdateOffer offer{next_rid_++, std::move(manifest)};
    // Handles only grow and the map is sorted by them, so begin() is the oldest offer: adding
    // handle 9 drops handle 1.
    offers_.emplace(offer.rid, offer);
    // The latest few stay valid, so that two checks close together (a scheduled one and one
    // the user asked for) do not void each other's handle.
    while (offers_.size() > kKeptOffers)
      offers_.erase(offers_.begin());
    return offer;
  });
}

// Returns a copy, which stays usable after check has dropped the stored offer.
std::optional<UpdateOffer> Updater::offer(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  const auto found = offers_.find(rid);
  if (found == offers_.end()) return std::nullopt;
  return found->second;
}

void Updater::download_and_install(const UpdateOffer& offer, const DownloadEvents& events) {
  // This throw must come before `clear` exists: a refused second caller would otherwise reset the
  // flag of the download still running.
  if (downloading_.exchange(true)) throw Error("An update is already being downloaded");
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{downloading_};
  with_context("Failed to install version " + offer.manifest.version_text, [&] {
    // Checked before anything is downloaded: a bad signature needs no download to fail.
    const auto signature = parse_minisign_signature(decode_base64(offer.manifest.signature));
    ProgramStaging staging(config_.program, config_.max_download_bytes);
    HttpGet get;
    get.url = offer.manifest.url;
    get.user_agent = config_.user_agent;
    get.ca_file = config_.ca_file;
    get.max_bytes = config_.max_download_bytes;
    get.cancelled = [this] { return stopping_.load(); };
    http_get(get, {[&](std::optional<std::uint64_t> length) {
                     if (events.started) events.started(length);
                   },
                   [&](std::string_view bytes) {
                     if (stopping_) throw Error("The download was stopped");
                     staging.write(bytes);
                     if (events.progress) events.progress(bytes.size());
                   }});
    // Says that the bytes have arrived, not that they are accepted: verification and install can
    // still throw.
    if (events.finished) events.finished();
    // Reads back the staged file itself through its descriptor. A failure throws past install, and
    // the staging's destructor removes the file.
    verify_minisign(key_, signature, staging.fd(), config_.max_download_bytes);
    staging.install();
    log_line("INFO", "Installed version " + offer.manifest.version_text + " over " +
                         config_.program.string());
  });
}

}  // namespace tw
