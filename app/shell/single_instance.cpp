#include "app/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/error.hpp"

namespace tw {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxHandover = 256 * 1024;
constexpr char kAck = '\x06';

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = path.string();
  if (text.size() >= sizeof(address.sun_path)) throw Error("Socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

UniqueFd unix_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw Error::from_errno(errno).context("Failed to create a socket");
  return fd;
}

// Waits for `events` on `fd` until `deadline`; false on timeout.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Connects and hands over; false when nobody listens or the peer does not acknowledge.
bool hand_over(const fs::path& socket_path, const std::string& message,
               Clock::time_point deadline) {
  auto fd = unix_socket();
  const auto address = socket_address(socket_path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return false;
  if (!send_all(fd.get(), message, deadline)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  if (!wait_for(fd.get(), POLLIN, deadline)) return false;
  char ack = 0;
  return ::recv(fd.get(), &ack, 1, 0) == 1 && ack == kAck;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  nlohmann::json j = {
      {"args", handover.args}, {"cwd", handover.cwd}, {"token", handover.activation_token}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode_handover(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto args = j.find("args");
  const auto cwd = j.find("cwd");
  const auto token = j.find("token");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string() ||
      token == j.end() || !token->is_string())
    return std::nullopt;
  Handover h;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  h.activation_token = token->get<std::string>();
  return h;
}

fs::path runtime_folder(const EnvLookup& env) {
  fs::path base;
  const auto runtime = env("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty() && fs::path(*runtime).is_absolute())
    base = fs::path(*runtime) / "tidewell";
  else
    base = fs::path("/tmp") / ("tidewell-" + std::to_string(::getuid()));
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
    throw Error::from_errno(errno).context("Failed to create " + base.string());
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0)
    throw Error::from_errno(errno).context("Failed to inspect " + base.string());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0022) != 0)
    throw Error("Refusing a runtime folder another user can change: " + base.string());
  return base;
}

InstanceClaim::~InstanceClaim() {
  // Only the holder of the lock removes the socket; a moved-from claim holds nothing.
  if (listener_ && lock_) ::unlink(socket_path_.c_str());
}

std::optional<Handover> InstanceClaim::accept_one(std::chrono::milliseconds limit) {
  UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!peer) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
    return std::nullopt;
  const auto deadline = Clock::now() + limit;
  std::string text;
  char buffer[4096];
  for (;;) {
    if (!wait_for(peer.get(), POLLIN, deadline)) return std::nullopt;
    const auto n = ::recv(peer.get(), buffer, sizeof(buffer), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxHandover) return std::nullopt;
  }
  auto handover = decode_handover(text);
  if (handover) send_all(peer.get(), std::string_view(&kAck, 1), deadline);
  return handover;
}

std::optional<InstanceClaim> claim_single_instance(const fs::path& folder, std::string_view name,
                                                   const Handover& mine,
                                                   std::chrono::milliseconds patience) {
  const auto lock_path = folder / (std::string(name) + ".lock");
  const auto socket_path = folder / (std::string(name) + ".sock");
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throw Error::from_errno(errno).context("Failed to open " + lock_path.string());

  const auto deadline = Clock::now() + patience;
  const auto message = encode_handover(mine);
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // A socket left by an instance that died is stale: the lock says nobody serves it.
      ::unlink(socket_path.c_str());
      auto listener = unix_socket();
      const auto address = socket_address(socket_path);
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        throw Error::from_errno(errno).context("Failed to bind " + socket_path.string());
      if (::listen(listener.get(), 8) != 0)
        throw Error::from_errno(errno).context("Failed to listen on " + socket_path.string());
      const int flags = ::fcntl(listener.get(), F_GETFL);
      ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK);
      return InstanceClaim(std::move(lock), std::move(listener), socket_path);
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      throw Error::from_errno(errno).context("Failed to lock " + lock_path.string());
    // The holder may still be starting (lock taken, socket not yet listening), or may have
    // just ended: try the socket, then the lock again, until the patience runs out.
    if (hand_over(socket_path, message, deadline)) return std::nullopt;
    if (Clock::now() >= deadline)
      throw Error("The running instance did not answer at " + socket_path.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tw
