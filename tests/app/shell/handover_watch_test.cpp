#include "app/shell/handover_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the main loop of this thread, as the program's would, until `done` holds. The guard
// only ends a test that would otherwise hang.
template <class F>
bool loop_until(F&& done) {
  bool expired = false;
  const guint guard = g_timeout_add_seconds(
      120,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // Wakes the loop now and then, for states no source reports (a child that ended).
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = false;
  while (!(reached = done()) && !expired)
    g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(guard);
  g_source_remove(tick);
  return reached;
}

// A later launch's end of a connection, made without waiting so that the loop that accepts
// runs on this same thread.
class Peer {
 public:
  explicit Peer(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    for (;;) {
      fd_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return;
      // The listener's queue is full: let the loop take some.
      EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
      if (errno != EAGAIN) return;
      g_main_context_iteration(nullptr, FALSE);
    }
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EAGAIN) {
        g_main_context_iteration(nullptr, FALSE);
        continue;
      }
      ASSERT_GT(n, 0) << std::strerror(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void finish() { ::shutdown(fd_.get(), SHUT_WR); }

  // What the running instance did with this connection so far.
  enum class Outcome { open, acknowledged, closed_unanswered };
  Outcome outcome() {
    char byte = 0;
    const auto n = ::recv(fd_.get(), &byte, 1, MSG_DONTWAIT);
    if (n == 1) outcome_ = Outcome::acknowledged;
    if (n == 0 && outcome_ == Outcome::open) outcome_ = Outcome::closed_unanswered;
    if (n < 0 && errno != EAGAIN) outcome_ = Outcome::closed_unanswered;
    return outcome_;
  }

 private:
  UniqueFd fd_;
  Outcome outcome_ = Outcome::open;
};

class HandoverWatchTest : public ::testing::Test {
 protected:
  HandoverWatchTest() : claim_(*claim_single_instance(dir_.path(), "app", Handover{})) {}

  fs::path socket() const { return dir_.path() / "app.sock"; }
  std::unique_ptr<HandoverWatch> watch(std::chrono::milliseconds patience = 1h,
                                       std::size_t max_pending = 128) {
    return std::make_unique<HandoverWatch>(
        claim_, [this](const Handover& h) { received_.push_back(h); }, patience, max_pending);
  }

  TempDir dir_;
  InstanceClaim claim_;
  std::vector<Handover> received_;
};

TEST_F(HandoverWatchTest, IdleAndSlowPeersDoNotHoldUpALaunch) {
  const auto w = watch();
  const std::string message = encode_handover(Handover{{"--slow"}, "/slow", ""});
  std::vector<std::unique_ptr<Peer>> idle, slow;
  for (int i = 0; i < 100; ++i)
    idle.push_back(std::make_unique<Peer>(socket()));
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Peer>(socket()));
    slow.back()->send(message.substr(0, message.size() / 2));
  }
  ASSERT_TRUE(loop_until([&] { return w->pending() == 120; })) << w->pending();

  // A real launch meanwhile is taken at once.
  const Handover mine{{"a", "b c"}, "/work", "startup-7"};
  auto launch = std::async(std::launch::async, [&] {
    return claim_single_instance(dir_.path(), "app", mine, 30000ms).has_value();
  });
  ASSERT_TRUE(loop_until(
      [&] { return launch.wait_for(0s) == std::future_status::ready && !received_.empty(); }));
  EXPECT_FALSE(launch.get()) << "the launch claimed the instance instead of handing over";
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].args, mine.args);
  EXPECT_EQ(received_[0].cwd, "/work");
  EXPECT_EQ(received_[0].activation_token, "startup-7");
  EXPECT_EQ(w->pending(), 120u);

  // The slow ones finish in their own time.
  for (auto& peer : slow) {
    peer->send(message.substr(message.size() / 2));
    peer->finish();
  }
  ASSERT_TRUE(loop_until([&] { return received_.size() == 21; })) << received_.size();
  EXPECT_EQ(received_.back().cwd, "/slow");
  for (auto& peer : slow)
    EXPECT_TRUE(loop_until([&] { return peer->outcome() == Peer::Outcome::acknowledged; }));
  EXPECT_EQ(idle.front()->outcome(), Peer::Outcome::open);
}

TEST_F(HandoverWatchTest, WhatIsNoHandoverIsClosedUnanswered) {
  const auto w = watch();
  struct Case {
    const char* name;
    std::string bytes;
    bool finish;
  };
  const std::string valid = encode_handover(Handover{{"x"}, "/", ""});
  const Case cases[] = {
      {"not JSON", "hello", true},
      {"another shape", R"({"args":"x","cwd":"/","token":""})", true},
      {"nothing at all", "", true},
      {"more than a hand-over may hold",
       R"({"args":[")" + std::string(kMaxHandoverBytes, 'a') + R"("],"cwd":"/","token":""})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(socket());
    peer.send(c.bytes);
    if (c.finish) peer.finish();
    EXPECT_TRUE(loop_until([&] { return peer.outcome() != Peer::Outcome::open; }));
    EXPECT_EQ(peer.outcome(), Peer::Outcome::closed_unanswered);
  }
  // A peer that goes away half-way is forgotten.
  {
    Peer gone(socket());
    gone.send(valid.substr(0, 5));
    ASSERT_TRUE(loop_until([&] { return w->pending() == 1; }));
  }
  EXPECT_TRUE(loop_until([&] { return w->pending() == 0; }));
  EXPECT_TRUE(received_.empty());
}

TEST_F(HandoverWatchTest, PatienceAndTheLimitOfOpenConnections) {
  {
    // A peer that never finishes is closed once the patience has run out.
    const auto w = watch(1ms);
    Peer idle(socket());
    EXPECT_TRUE(loop_until([&] { return idle.outcome() != Peer::Outcome::open; }));
    EXPECT_EQ(idle.outcome(), Peer::Outcome::closed_unanswered);
    EXPECT_EQ(w->pending(), 0u);
  }
  // Beyond the limit a new connection is closed at once; those within it stay.
  const auto w = watch(1h, 2);
  Peer first(socket()), second(socket());
  ASSERT_TRUE(loop_until([&] { return w->pending() == 2; }));
  Peer third(socket());
  EXPECT_TRUE(loop_until([&] { return third.outcome() != Peer::Outcome::open; }));
  EXPECT_EQ(third.outcome(), Peer::Outcome::closed_unanswered);
  EXPECT_EQ(first.outcome(), Peer::Outcome::open);
  EXPECT_EQ(w->pending(), 2u);
}

TEST_F(HandoverWatchTest, AnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root, to speak as another user";
  const auto w = watch();
  // Let the other user reach the socket, so that only its credentials stand in the way.
  ::chmod(dir_.path().c_str(), 0711);
  ::chmod(socket().c_str(), 0777);
  const std::string message = encode_handover(Handover{{"--evil"}, "/", ""});
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket().c_str());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0: closed without an answer; 1: acknowledged; 2: could not even connect.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(2);
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 1 : 0);
  }
  int status = -1;
  ASSERT_TRUE(loop_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(w->pending(), 0u);
}

}  // namespace
}  // namespace tw
