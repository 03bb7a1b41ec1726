#include "app/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/error.hpp"

namespace tw {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kAck = '\x06';
constexpr int kListenBacklog = 128;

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

// Connects and hands over; false when nobody listens, the listener's queue is full or the peer
// does not acknowledge. Nothing here waits past `deadline`, however the peer behaves.
bool hand_over(const fs::path& socket_path, const std::string& message,
               Clock::time_point deadline) {
  auto fd = unix_socket();
  const auto address = socket_address(socket_path);
  // While the listener's queue is full, a local stream socket's connect waits in line for room
  // (taking its turn with any other peer), for as long as its send time-out allows.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  const timeval wait{static_cast<time_t>(left.count() / 1000000),
                     static_cast<suseconds_t>(left.count() % 1000000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return false;
  // Whoever listens there must be this user: a socket another user made in a shared folder
  // hears nothing of this launch.
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
    return false;
  if (!send_all(fd.get(), message, deadline)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  if (!wait_for(fd.get(), POLLIN, deadline)) return false;
  char ack = 0;
  return ::recv(fd.get(), &ack, 1, 0) == 1 && ack == kAck;
}

// Makes `folder` (mode 0700) unless it exists, then uses it only when it is a real folder of
// this user's that nobody else may enter or change.
void use_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken more than the group's and others' bits.
    ::chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    throw Error::from_errno(errno).context("Failed to create " + folder.string());
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    throw Error::from_errno(errno).context("Failed to inspect " + folder.string());
  const auto refuse = [&](const std::string& why) {
    return Error("Refusing the runtime folder " + folder.string() + ": " + why);
  };
  if (!S_ISDIR(st.st_mode)) throw refuse("it is not a folder");
  if (st.st_uid != ::getuid())
    throw refuse("it belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
                 std::to_string(::getuid()) + ")");
  if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", st.st_mode & 07777);
    throw refuse(std::string("its mode is ") + mode + ", not 0700");
  }
}

// "tidewell/run" in the user's cache folder.
fs::path home_runtime_folder(const EnvLookup& env) {
  const auto absolute = [&](const char* name) -> std::optional<fs::path> {
    const auto value = env(name);
    if (value && !value->empty() && fs::path(*value).is_absolute()) return fs::path(*value);
    return std::nullopt;
  };
  if (const auto cache = absolute("XDG_CACHE_HOME")) return *cache / "tidewell" / "run";
  if (const auto home = absolute("HOME")) return *home / ".cache" / "tidewell" / "run";
  throw Error("neither XDG_CACHE_HOME nor HOME names a folder");
}

}  // namespace

std::string instance_socket_name(const fs::path& data) {
  static const int ready = sodium_init();
  if (ready < 0) throw Error("Failed to set up libsodium");
  std::error_code ec;
  fs::path real = fs::weakly_canonical(data, ec);
  if (ec) real = data.lexically_normal();
  const std::string& text = real.native();
  unsigned char hash[8];
  crypto_generichash(hash, sizeof(hash), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "instance-";
  for (const unsigned char byte : hash) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0xf];
  }
  return name + ".sock";
}

fs::path runtime_folder(const EnvLookup& env, const fs::path& shared_tmp,
                        const std::function<void(const std::string&)>& warn) {
  // Whichever folder is chosen, anybody may have made its name first where its parent is shared
  // (/tmp, or an $XDG_RUNTIME_DIR that names it): a folder we do not own alone is refused, and
  // the program runs from a folder under the user's home instead.
  const auto runtime = env("XDG_RUNTIME_DIR");
  const auto chosen = runtime && !runtime->empty() && fs::path(*runtime).is_absolute()
                          ? fs::path(*runtime) / "tidewell"
                          : shared_tmp / ("tidewell-" + std::to_string(::getuid()));
  try {
    use_private_folder(chosen);
    return chosen;
  } catch (const Error& refused) {
    fs::path fallback;
    try {
      fallback = home_runtime_folder(env);
      std::error_code ec;
      fs::create_directories(fallback.parent_path(), ec);
      if (ec)
        throw Error::from_code(ec).context("Failed to create " + fallback.parent_path().string());
      use_private_folder(fallback);
    } catch (const Error& also) {
      throw Error(refused.full() + "; and no other runtime folder can be used: " + also.full());
    }
    const auto text = refused.full() + "; using " + fallback.string() + " instead";
    if (warn)
      warn(text);
    else
      std::fprintf(stderr, "tidewell: %s\n", text.c_str());
    return fallback;
  }
}

namespace {

// A listening socket at `path` (a stale one there replaced), not blocking.
UniqueFd listen_on(const fs::path& path) {
  ::unlink(path.c_str());
  auto listener = unix_socket();
  const auto address = socket_address(path);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    throw Error::from_errno(errno).context("Failed to bind " + path.string());
  // Room for a burst of launches while the main loop is busy.
  if (::listen(listener.get(), kListenBacklog) != 0)
    throw Error::from_errno(errno).context("Failed to listen on " + path.string());
  const int flags = ::fcntl(listener.get(), F_GETFL);
  ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK);
  return listener;
}

std::optional<std::pair<dev_t, ino_t>> file_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// The socket path the lock's holder wrote, once written whole.
std::optional<fs::path> recorded_socket(int lock) {
  char buffer[4097];
  const auto n = ::pread(lock, buffer, sizeof(buffer), 0);
  if (n <= 1 || buffer[n - 1] != '\n') return std::nullopt;
  fs::path path(std::string(buffer, static_cast<std::size_t>(n - 1)));
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

InstanceClaim::InstanceClaim(UniqueFd lock, fs::path socket_path) : lock_(std::move(lock)) {
  listen_at(std::move(socket_path));
}

InstanceClaim::~InstanceClaim() {
  // Only the holder of the lock removes the socket, and only while it is still its own; a
  // moved-from claim holds nothing.
  if (listener_ && lock_ && socket_in_place()) ::unlink(socket_path_.c_str());
}

void InstanceClaim::listen_at(fs::path socket_path) {
  UniqueFd listener = listen_on(socket_path);
  const auto id = file_id(socket_path);
  if (!id) throw Error("Failed to bind " + socket_path.string() + ": the socket is gone");
  // Later launches connect where the lock file says, whatever folder they would choose.
  const std::string record = socket_path.string() + "\n";
  if (::ftruncate(lock_.get(), 0) != 0 ||
      ::pwrite(lock_.get(), record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
    throw Error::from_errno(errno).context("Failed to record the instance socket");
  if (listener_ && socket_in_place()) ::unlink(socket_path_.c_str());
  listener_ = std::move(listener);
  socket_path_ = std::move(socket_path);
  socket_id_ = *id;
}

bool InstanceClaim::socket_in_place() const {
  return file_id(socket_path_) == socket_id_;
}

std::optional<HandoverConnection> InstanceClaim::accept() {
  for (;;) {
    UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::nullopt;
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
        cred.uid == ::getuid())
      return HandoverConnection(std::move(peer));
  }
}

HandoverConnection::State HandoverConnection::read_available() {
  // One byte past the limit is enough to know a peer sends too much.
  char buffer[kMaxHandoverBytes + 1];
  for (;;) {
    const auto n = ::recv(peer_.get(), buffer, sizeof(buffer) - text_.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? State::reading : State::failed;
    }
    if (n == 0) break;
    text_.append(buffer, static_cast<std::size_t>(n));
    if (text_.size() > kMaxHandoverBytes) return State::failed;
  }
  handover_ = decode_handover(text_);
  if (!handover_) return State::failed;
  // One byte into an empty send buffer: it never has to wait.
  ::send(peer_.get(), &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return State::done;
}

std::optional<InstanceClaim> claim_single_instance(const fs::path& lock_path,
                                                   const fs::path& socket_path,
                                                   const Handover& mine,
                                                   std::chrono::milliseconds patience) {
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throw Error::from_errno(errno).context("Failed to open " + lock_path.string());

  const auto deadline = Clock::now() + patience;
  // Made once another instance is known to run: a first launch hands nothing over.
  std::optional<std::string> message;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
      return InstanceClaim(std::move(lock), socket_path);
    if (errno != EWOULDBLOCK && errno != EINTR)
      throw Error::from_errno(errno).context("Failed to lock " + lock_path.string());
    if (!message) message = encode_handover(mine);
    // The holder may still be starting (lock taken, socket not yet listening), may have just
    // ended, or may be moving its socket: try the socket it names, then the lock again, until
    // the patience runs out.
    const auto theirs = recorded_socket(lock.get());
    if (theirs && hand_over(*theirs, *message, deadline)) return std::nullopt;
    if (Clock::now() >= deadline)
      throw Error("The running instance did not answer at " +
                  (theirs ? theirs->string() : lock_path.string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tw
